/* Modules: ELF shared objects that keep the device's names (Tethrix.dll, qz*.dll).
 * A bare name is looked up (case-insensitively) in the calling program's folder first, then in
 * the folder of libplatform.so, then in ../bin beside it, then in the folders of
 * ORBIMUX_MODULE_PATH (colon-separated); a name without an extension gets ".dll". A name with
 * a backslash is a namespace path. Thread-safe; modules are not unloaded at process exit. */
#ifndef PLATFORM_MODULES_H
#define PLATFORM_MODULES_H

#include <platform/types.h>

typedef intptr_t (*FARPROC)(void);

PLATFORM_BEGIN_C

/* NULL on failure: ERROR_MOD_NOT_FOUND, ERROR_BAD_FORMAT. Loading the same file twice
 * returns the same module (reference counted). */
PLATFORM_API HMODULE LoadLibraryW(LPCWSTR name);
PLATFORM_API BOOL FreeLibrary(HMODULE module);
/* The symbol by its name in 8-bit (the device's GetProcAddress takes a wide name, hence W).
 * NULL on failure: ERROR_PROC_NOT_FOUND, ERROR_INVALID_HANDLE for a module not loaded. */
PLATFORM_API FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);
PLATFORM_API FARPROC GetProcAddressA(HMODULE module, LPCSTR name);
/* Namespace path of the module (NULL: the program), e.g. "\Host\usr\bin\orbimux".
 * Returns the count copied without the NUL (cut to size-1 and NUL-terminated, with
 * ERROR_INSUFFICIENT_BUFFER), 0 on failure. */
PLATFORM_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size);
/* The layer's own: what the host's dynamic loader said when the last LoadLibraryW of this
 * thread failed with ERROR_BAD_FORMAT (a missing library, an undefined symbol, not an ELF
 * object); "" after a success or another failure. Valid until the thread's next load. */
PLATFORM_API const char *PlatformModuleLoadError(void);

PLATFORM_END_C

#endif
