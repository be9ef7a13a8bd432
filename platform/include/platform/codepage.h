/* Code-page conversion. CP_ACP (and CP_OEMCP, 1252) is Windows-1252, as on a Spanish device;
 * CP_UTF8 is UTF-8; other code pages fail with ERROR_INVALID_PARAMETER.
 * A byte with no mapping in 1252 (0x81, 0x8D, 0x8F, 0x90, 0x9D) becomes U+FFFD; a wide
 * character with no 1252 byte becomes the default character '?'. */
#ifndef PLATFORM_CODEPAGE_H
#define PLATFORM_CODEPAGE_H

#include <platform/types.h>

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_UTF8 65001u

/* Fail with ERROR_NO_UNICODE_TRANSLATION on a byte with no mapping instead of using U+FFFD. */
#define MB_ERR_INVALID_CHARS 0x00000008u

PLATFORM_BEGIN_C

/* Converts count bytes (-1: through the NUL, which is converted too). With wideCount 0 returns
 * the needed count. Returns 0 on failure: ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER;
 * a failed call writes nothing to its output. */
PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int count,
                                     LPWSTR wide, int wideCount);
/* The same in the other direction. defaultChar (NULL: '?') replaces a character with no byte
 * and sets *usedDefault; with CP_UTF8 both must be NULL. */
PLATFORM_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int count,
                                     LPSTR text, int textCount, LPCSTR defaultChar,
                                     BOOL *usedDefault);

PLATFORM_END_C

#endif
