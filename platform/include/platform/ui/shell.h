/* Icons and the tray icon.
 *
 * Icons come from the icon resources of platform/ui/resources.h. The tray icon sits on
 * Qt's system tray icon: a click on it posts the record's callback message to its window
 * with wParam = uID and lParam = WM_LBUTTONUP (a double click: WM_LBUTTONDBLCLK). Where no
 * tray host is running (a headless session, many Wayland and tiling desktops) NIM_ADD fails
 * with FALSE and ERROR_NOT_SUPPORTED and nothing else changes. The environment variable
 * ORBIMUX_TRAY overrides the desktop's answer: "none" (no tray) or "simulated" (icons are
 * kept and take automation clicks, nothing is shown). UI thread only. */
#ifndef PLATFORM_UI_SHELL_H
#define PLATFORM_UI_SHELL_H

#include <platform/ui/messages.h>

typedef struct HICON__ *HICON;

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define LR_DEFAULTCOLOR 0x0000u
#define LR_DEFAULTSIZE 0x0040u

#define NIM_ADD 0x00000000u
#define NIM_MODIFY 0x00000001u
#define NIM_DELETE 0x00000002u
#define NIF_MESSAGE 0x00000001u
#define NIF_ICON 0x00000002u
#define NIF_TIP 0x00000004u

typedef struct NOTIFYICONDATAW {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[64];
} NOTIFYICONDATAW, *PNOTIFYICONDATAW;

PLATFORM_BEGIN_C

/* Icon resource name (MAKEINTRESOURCEW(id) or "#id") at the size asked for (0: the
 * resource's first image). The module is not looked at: resources are process-wide.
 * NULL with ERROR_RESOURCE_NAME_NOT_FOUND when there is no such icon. */
PLATFORM_API HANDLE LoadImageW(HINSTANCE module, LPCWSTR name, UINT type, int width, int height,
                               UINT flags);
PLATFORM_API HICON LoadIconW(HINSTANCE module, LPCWSTR name);
PLATFORM_API BOOL DestroyIcon(HICON icon);

/* The record is identified by (hWnd, uID). cbSize is not looked at. */
PLATFORM_API BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

PLATFORM_END_C

#endif
