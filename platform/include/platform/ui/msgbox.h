/* Message boxes with the device's Spanish button texts.
 *
 * MessageBoxW runs a modal box (its own nested loop, so timers keep firing) and returns the
 * identifier of the button pressed: IDOK, IDCANCEL, IDYES, IDNO ... Escape answers IDCANCEL
 * where there is a Cancel button, IDOK for a box with OK alone, and does nothing otherwise;
 * Enter presses the default button. 0 when the box cannot be created. UI thread only. */
#ifndef PLATFORM_UI_MSGBOX_H
#define PLATFORM_UI_MSGBOX_H

#include <platform/ui/messages.h>

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

PLATFORM_BEGIN_C

/* owner may be NULL; caption NULL shows "Error". */
PLATFORM_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
PLATFORM_API BOOL MessageBeep(UINT type);

PLATFORM_END_C

#endif
