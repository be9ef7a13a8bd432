/* The device-manager daemon itself, for tools (devctl) and tests: this layer's own calls, not
 * the device's. Each talks to the daemon of the current device root. */
#ifndef PLATFORM_DEVICE_MANAGER_H
#define PLATFORM_DEVICE_MANAGER_H

#include <platform/types.h>

PLATFORM_BEGIN_C

/* The running daemon's pid. FALSE with ERROR_SERVICE_NOT_ACTIVE when none runs (none is
 * started). */
PLATFORM_API BOOL PlatformDeviceManagerStatus(DWORD *pid);
/* Starts the daemon unless one runs; its pid. FALSE with ERROR_FILE_NOT_FOUND (no devmgr
 * program) or ERROR_NOT_READY (it did not come up). */
PLATFORM_API BOOL PlatformDeviceManagerStart(DWORD *pid);
/* Asks the daemon to deactivate its devices and end, and waits up to 10 s for it to be gone.
 * FALSE with ERROR_SERVICE_NOT_ACTIVE when none runs, ERROR_ACCESS_DENIED when it refuses
 * (a member of its access group), ERROR_TIMEOUT when it did not end. */
PLATFORM_API BOOL PlatformDeviceManagerStop(void);
/* The active devices, one UTF-8 line each: name, device handle, Dll, driver key, open
 * handles, module description, the driver's State (or nothing), bytes the daemon's bridges
 * dropped, separated by tabs. Copies at most size-1 bytes and a NUL;
 * returns the full length, 0 with the last error when the daemon cannot be reached. */
PLATFORM_API DWORD PlatformDeviceManagerList(char *text, DWORD size);
/* Makes the daemon (started when needed) activate new keys of HKLM\Drivers\BuiltIn and drop
 * the devices of removed or changed ones; *changes gets the number of devices affected. */
PLATFORM_API BOOL PlatformDeviceManagerSyncBuiltIn(DWORD *changes);
/* Has the daemon (started when none runs) check the registry store and heal it when it is
 * damaged; notice gets what healing did, now or at the daemon's start and not yet told,
 * as one line of UTF-8 ("" when nothing). */
PLATFORM_API BOOL PlatformDeviceManagerCheckStore(char *notice, DWORD size);

PLATFORM_END_C

#endif
