/* The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER in one SQLite store in the device
 * root, shared by every process of the device. Key and value names are case-insensitive
 * (the case of creation is kept for enumeration). A write is durable when the call returns.
 * Functions return ERROR_SUCCESS or an error code (they do not use the last error). */
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include <platform/types.h>

#define HKEY_CLASSES_ROOT ((HKEY)(intptr_t)(int32_t)0x80000000)
#define HKEY_CURRENT_USER ((HKEY)(intptr_t)(int32_t)0x80000001)
#define HKEY_LOCAL_MACHINE ((HKEY)(intptr_t)(int32_t)0x80000002)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

typedef LONG LSTATUS;

PLATFORM_BEGIN_C

PLATFORM_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                     DWORD options, DWORD access, void *security, PHKEY result,
                                     LPDWORD disposition);
PLATFORM_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD access,
                                   PHKEY result);
PLATFORM_API LSTATUS RegCloseKey(HKEY key);
/* ERROR_FILE_NOT_FOUND for a missing value; ERROR_MORE_DATA with *size set to the needed
 * size when the buffer is too small (data NULL: only the size and type are returned).
 * Sizes are in bytes; strings include their NUL (sizeof(WCHAR) per character). */
PLATFORM_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                      BYTE *data, LPDWORD size);
PLATFORM_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                                    const BYTE *data, DWORD size);
/* Enumeration by index in creation order; ERROR_NO_MORE_ITEMS past the end. nameCount is in
 * characters (in: buffer size; out: length without the NUL). */
PLATFORM_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameCount,
                                   LPDWORD reserved, LPWSTR keyClass, LPDWORD classCount,
                                   LPFILETIME lastWrite);
PLATFORM_API LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameCount,
                                   LPDWORD reserved, LPDWORD type, BYTE *data, LPDWORD size);
/* Deletes the key with all its subkeys and values. */
PLATFORM_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
PLATFORM_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);

/* A number that moves on whenever the registry of the current device root may have changed
 * since the previous call, so that a program following a value reads it again only then
 * rather than on every turn: after a write by any process (and on every call for a second
 * after it, while the write may still be on its way to readers), when the device root
 * changed, at least every 10 s, and on every call when no watch of the store can be had.
 * Costs one non-blocking read of a change watch; any thread. */
PLATFORM_API DWORD PlatformRegistryChangeCount(void);
/* Layer extension: what healing a damaged store did for this process, one line of UTF-8
 * ("the registry store ... was damaged; ..."), copied into text and then forgotten; returns
 * its length, 0 when there is nothing to say. */
PLATFORM_API DWORD PlatformRegistryNotice(char *text, DWORD size);

PLATFORM_END_C

#endif
