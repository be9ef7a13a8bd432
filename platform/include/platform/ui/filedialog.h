/* The standard file-open dialog.
 *
 * GetOpenFileNameW shows a modal file chooser on the host file system and returns the
 * chosen file as a device path (for example "\Host\tmp\track.log" or "\My Documents\a.LOG").
 * The filter is the usual list of pairs "description\0pattern\0...\0\0"; lpstrDefExt is
 * added to a name typed without an extension; OFN_FILEMUSTEXIST refuses a file that does
 * not exist. FALSE when the user cancels (CommDlgExtendedError 0) or when lpstrFile is
 * too small (FNERR_BUFFERTOOSMALL). UI thread only. */
#ifndef PLATFORM_UI_FILEDIALOG_H
#define PLATFORM_UI_FILEDIALOG_H

#include <platform/ui/messages.h>

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u

#define FNERR_BUFFERTOOSMALL 0x3003u

typedef struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile; /* in: initial name (may be empty); out: the chosen path */
    DWORD nMaxFile;   /* characters of lpstrFile */
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir; /* device path, NULL: the device's \My Documents */
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    void *lpfnHook;
    LPCWSTR lpTemplateName;
} OPENFILENAMEW, *LPOPENFILENAMEW;

PLATFORM_BEGIN_C

PLATFORM_API BOOL GetOpenFileNameW(LPOPENFILENAMEW ofn);
PLATFORM_API DWORD CommDlgExtendedError(void);

PLATFORM_END_C

#endif
