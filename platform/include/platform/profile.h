/* The application profile on the registry: values under
 * HKEY_CURRENT_USER\Software\<company>\<application>\<section>. The class library's
 * application object exposes these as SetRegistryKey / GetProfileInt / GetProfileString /
 * WriteProfileInt / WriteProfileString. The application name defaults to the program's
 * file name without its folder and extension. */
#ifndef PLATFORM_PROFILE_H
#define PLATFORM_PROFILE_H

#include <platform/types.h>

PLATFORM_BEGIN_C

PLATFORM_API void ProfileSetRegistryKey(LPCWSTR company);
PLATFORM_API void ProfileSetApplicationName(LPCWSTR application);
/* A REG_DWORD value, or defaultValue when missing or of another type. */
PLATFORM_API UINT ProfileGetInt(LPCWSTR section, LPCWSTR entry, int defaultValue);
/* A REG_SZ value copied into text (count characters, always NUL-terminated, cut to fit);
 * defaultValue (NULL: "") when missing. Returns the full length of the value in characters. */
PLATFORM_API DWORD ProfileGetString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue,
                                    LPWSTR text, DWORD count);
PLATFORM_API BOOL ProfileWriteInt(LPCWSTR section, LPCWSTR entry, int value);
/* value NULL deletes the entry. */
PLATFORM_API BOOL ProfileWriteString(LPCWSTR section, LPCWSTR entry, LPCWSTR value);

PLATFORM_END_C

#endif
