/* Files and the object namespace.
 *
 * Paths are the device's: backslash-separated and rooted at "\". The device root is a host
 * folder (ORBIMUX_DEVICE_ROOT, default $XDG_DATA_HOME/orbimux/device); "\Host\..." is the
 * host file system. '/' separates too; a path without a leading separator starts at the root;
 * ".." never climbs above "\". Lookup is case-insensitive (an exact match is tried first).
 * A name of the form "XXXn:" (three letters, one digit, a colon) is a device and goes to the
 * device manager. Share modes hold across every handle of every process. */
#ifndef PLATFORM_FILES_H
#define PLATFORM_FILES_H

#include <platform/types.h>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

typedef struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct OVERLAPPED OVERLAPPED, *LPOVERLAPPED; /* never used: always pass NULL */

typedef struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

PLATFORM_BEGIN_C

/* Opens a file or a device. Returns INVALID_HANDLE_VALUE on failure with the last error:
 * ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS / ERROR_FILE_EXISTS
 * (CREATE_NEW), ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER.
 * On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found
 * the file, 0 otherwise. Share modes are checked before anything is truncated. */
PLATFORM_API HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition,
                                DWORD flagsAndAttributes, HANDLE templateFile);
PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read,
                           LPOVERLAPPED overlapped);
PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
                            LPOVERLAPPED overlapped);
/* Sets the last error to 0 on success, so a position of 0xFFFFFFFF can be told from a failure
 * (ERROR_NEGATIVE_SEEK; ERROR_INVALID_PARAMETER past 4 GB without distanceHigh). */
PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG *distanceHigh, DWORD method);
PLATFORM_API DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
/* Fails with ERROR_SHARING_VIOLATION while a handle that does not share deletion is open. */
PLATFORM_API BOOL DeleteFileW(LPCWSTR name);
PLATFORM_API BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
PLATFORM_API BOOL RemoveDirectoryW(LPCWSTR name);
PLATFORM_API DWORD GetFileAttributesW(LPCWSTR name);

/* File search with "*" and "?" in the last component, case-insensitive, sorted by name, "."
 * and ".." left out. The search handle
 * closes with FindClose. Failure: INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND / ERROR_NO_MORE_FILES. */
PLATFORM_API HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
PLATFORM_API BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
PLATFORM_API BOOL FindClose(HANDLE search);

/* Namespace helpers of this layer (not of the device API): the host path of a device path
 * into a UTF-8 buffer, and the device path of a host path. Both return the length written
 * without the NUL, or 0 on failure (ERROR_INSUFFICIENT_BUFFER, ERROR_BAD_PATHNAME). */
PLATFORM_API DWORD PlatformHostPathFromDevicePath(LPCWSTR devicePath, char *hostPath, DWORD size);
PLATFORM_API DWORD PlatformDevicePathFromHostPath(const char *hostPath, LPWSTR devicePath,
                                                  DWORD count);
/* The device root as a host path (UTF-8, created on first use with its standard folders). */
PLATFORM_API const char *PlatformDeviceRoot(void);
/* The folder of the device root's sockets, locks and pid files (host path, not created):
 * $ORBIMUX_RUN_DIR when set; for the system-wide root /var/lib/orbimux, /run/orbimux; for the
 * user's default root, $XDG_RUNTIME_DIR/orbimux when the session has a runtime folder (or
 * /run/user/<uid>/orbimux when that folder is there and the variable is not set);
 * otherwise <root>/run. */
#define PLATFORM_SYSTEM_DEVICE_ROOT "/var/lib/orbimux"
#define PLATFORM_SYSTEM_RUN_FOLDER "/run/orbimux"
PLATFORM_API const char *PlatformRunFolder(void);
/* The user's folder of configuration files as a host path: $XDG_CONFIG_HOME, else
 * $HOME/.config (not created). */
PLATFORM_API const char *PlatformUserConfigFolder(void);

PLATFORM_END_C

#endif
