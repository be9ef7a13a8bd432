/* Menus: the HMENU API that the application and its plug-ins call.
 *
 * A menu is a list of items (text with a command identifier, a popup holding another menu,
 * or a separator) with flags (MF_GRAYED, MF_CHECKED). Menus come from resources
 * (LoadMenuIndirect with a template of platform/ui/resources.h) or from CreateMenu /
 * CreatePopupMenu. A menu bar shown by a frame's command bar follows later changes to its
 * menus, so items that plug-ins append appear the next time the popup opens. Destroying a
 * menu destroys its popups. UI thread only; a handle that names no menu fails with
 * ERROR_INVALID_MENU_HANDLE. */
#ifndef PLATFORM_UI_MENUS_H
#define PLATFORM_UI_MENUS_H

#include <platform/ui/messages.h>

#ifndef PLATFORM_HMENU_DEFINED
#define PLATFORM_HMENU_DEFINED
typedef struct HMENU__ *HMENU;
#endif

#define MF_INSERT 0x00000000u
#define MF_CHANGE 0x00000080u
#define MF_APPEND 0x00000100u
#define MF_DELETE 0x00000200u
#define MF_REMOVE 0x00001000u
#define MF_BYCOMMAND 0x00000000u
#define MF_BYPOSITION 0x00000400u
#define MF_SEPARATOR 0x00000800u
#define MF_ENABLED 0x00000000u
#define MF_GRAYED 0x00000001u
#define MF_DISABLED 0x00000002u
#define MF_UNCHECKED 0x00000000u
#define MF_CHECKED 0x00000008u
#define MF_STRING 0x00000000u
#define MF_POPUP 0x00000010u
#define MF_MENUBREAK 0x00000040u
#define MF_END 0x00000080u /* in templates: the last item of its level */

#define TPM_LEFTALIGN 0x0000u
#define TPM_CENTERALIGN 0x0004u
#define TPM_RIGHTALIGN 0x0008u
#define TPM_TOPALIGN 0x0000u
#define TPM_VCENTERALIGN 0x0010u
#define TPM_BOTTOMALIGN 0x0020u
#define TPM_NONOTIFY 0x0080u
#define TPM_RETURNCMD 0x0100u

PLATFORM_BEGIN_C

PLATFORM_API HMENU CreateMenu(void);
PLATFORM_API HMENU CreatePopupMenu(void);
/* Destroys the menu and its popups; a popup still held by another menu is detached first. */
PLATFORM_API BOOL DestroyMenu(HMENU menu);
PLATFORM_API BOOL IsMenu(HMENU menu);
/* The popup at position, or NULL when that item is not a popup (or out of range). */
PLATFORM_API HMENU GetSubMenu(HMENU menu, int position);
PLATFORM_API int GetMenuItemCount(HMENU menu);
/* The command identifier at position; -1 for a popup or out of range; 0 for a separator. */
PLATFORM_API UINT GetMenuItemID(HMENU menu, int position);
/* Copies the item's text (by command or position); returns its length, 0 when not found. */
PLATFORM_API int GetMenuStringW(HMENU menu, UINT item, LPWSTR text, int count, UINT flags);
/* flags: MF_STRING / MF_SEPARATOR / MF_POPUP (idOrPopup is then the HMENU) with MF_GRAYED,
 * MF_CHECKED. The popup becomes owned by menu. */
PLATFORM_API BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text);
/* Inserts before the item named by position (MF_BYPOSITION; -1 or past the end appends) or
 * by command identifier (MF_BYCOMMAND, searched in popups too). */
PLATFORM_API BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup,
                              LPCWSTR text);
PLATFORM_API BOOL RemoveMenu(HMENU menu, UINT item, UINT flags);
PLATFORM_API BOOL DeleteMenu(HMENU menu, UINT item, UINT flags);
/* Returns the previous state (MF_ENABLED / MF_GRAYED ...), or 0xFFFFFFFF when the item does
 * not exist. */
PLATFORM_API UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
/* Returns the previous MF_CHECKED / MF_UNCHECKED, or 0xFFFFFFFF when not found. */
PLATFORM_API DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
PLATFORM_API UINT GetMenuState(HMENU menu, UINT item, UINT flags);

/* Shows popup at (x, y) and runs its loop until an item is chosen or the menu is dismissed.
 * A chosen enabled item is posted to owner as WM_COMMAND with its identifier and TRUE is
 * returned; with TPM_RETURNCMD the identifier is returned instead and nothing is posted.
 * Dismissed: 0. Grayed items cannot be chosen. The owner's timers go on firing. */
PLATFORM_API BOOL TrackPopupMenu(HMENU popup, UINT flags, int x, int y, int reserved, HWND owner,
                                 const RECT *excluded);
PLATFORM_API BOOL TrackPopupMenuEx(HMENU popup, UINT flags, int x, int y, HWND owner,
                                   const void *params);

PLATFORM_END_C

#endif
