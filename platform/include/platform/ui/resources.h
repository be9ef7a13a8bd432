/* Resources as tables: menus, dialog templates, string tables and icons.
 *
 * A program (or a module) registers its tables once at start-up; they are looked up by
 * identifier, process-wide (the module handle of the lookup calls is not looked at). A later
 * registration of an identifier replaces an earlier one. The tables are not copied: they
 * must stay alive (static const data) for the life of the process.
 *
 * Menu templates are flat lists in the classic order: an item with MF_POPUP opens a level
 * whose items follow it; MF_END marks the last item of a level. Dialog templates are sizes
 * and positions in dialog units (one horizontal unit is a quarter of the average character
 * width of the dialog font, one vertical unit an eighth of its height). */
#ifndef PLATFORM_UI_RESOURCES_H
#define PLATFORM_UI_RESOURCES_H

#include <platform/ui/menus.h>
#include <platform/ui/shell.h>

#define WC_BUTTONW L"BUTTON"
#define WC_EDITW L"EDIT"
#define WC_COMBOBOXW L"COMBOBOX"
#define WC_STATICW L"STATIC"

typedef struct MenuTemplateItem {
    UINT flags; /* MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_CHECKED, MF_END */
    UINT id;    /* command identifier (0 for popups and separators) */
    LPCWSTR text;
} MenuTemplateItem;

typedef struct MenuResource {
    UINT id;
    const MenuTemplateItem *items;
    UINT count;
} MenuResource;

typedef struct DialogItemTemplate {
    LPCWSTR className; /* WC_BUTTONW, WC_EDITW, WC_COMBOBOXW, WC_STATICW */
    LPCWSTR text;      /* for an SS_ICON static: "#id" of the icon resource */
    int id;            /* IDC_STATIC (-1) for none */
    DWORD style;       /* WS_ and class styles */
    DWORD exStyle;
    short x, y, cx, cy; /* dialog units */
} DialogItemTemplate;

typedef struct DialogTemplate {
    UINT id;
    LPCWSTR caption;
    DWORD style;
    DWORD exStyle;      /* WS_EX_CAPTIONOKBTN: an OK button in the caption sends IDOK */
    short x, y, cx, cy; /* dialog units */
    LPCWSTR fontName;   /* NULL: "System" */
    WORD pointSize;     /* 0: 8 */
    const DialogItemTemplate *items;
    UINT itemCount;
} DialogTemplate;

typedef struct StringResource {
    UINT id;
    LPCWSTR text;
} StringResource;

typedef struct IconImage {
    int width;
    int height;
    const uint32_t *argb; /* width * height pixels, 0xAARRGGBB, rows top down */
} IconImage;

typedef struct IconResource {
    UINT id;
    const IconImage *images;
    UINT count;
} IconResource;

typedef struct ResourceTable {
    const MenuResource *menus;
    UINT menuCount;
    const DialogTemplate *dialogs;
    UINT dialogCount;
    const StringResource *strings;
    UINT stringCount;
    const IconResource *icons;
    UINT iconCount;
} ResourceTable;

PLATFORM_BEGIN_C

PLATFORM_API void PlatformRegisterResources(const ResourceTable *table);
/* NULL when no dialog template has that identifier (ERROR_RESOURCE_NAME_NOT_FOUND). */
PLATFORM_API const DialogTemplate *PlatformFindDialogTemplate(UINT id);
/* Builds a new menu from a registered template; name is MAKEINTRESOURCEW(id). */
PLATFORM_API HMENU LoadMenuW(HINSTANCE module, LPCWSTR name);
PLATFORM_API HMENU LoadMenuIndirectW(const MenuTemplateItem *items, UINT count);
/* Copies the string (count characters with the NUL, cut to fit); returns its length, 0 when
 * there is no such string. count 0: text receives a pointer to the read-only string. */
PLATFORM_API int LoadStringW(HINSTANCE module, UINT id, LPWSTR text, int count);

PLATFORM_END_C

#ifdef __cplusplus
namespace platform::ui {
// Registers a table from a static initialiser: static ResourceRegistration r(table);
struct ResourceRegistration {
    explicit ResourceRegistration(const ResourceTable &table) { PlatformRegisterResources(&table); }
};
} // namespace platform::ui
#endif

#endif
