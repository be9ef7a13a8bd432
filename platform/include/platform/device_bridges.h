/* The bridges of the device manager: TCP servers and pseudo-terminals that the daemon runs
 * for the ports named in HKLM\Drivers\Bridges (this layer's own call, not the device's). */
#ifndef PLATFORM_DEVICE_BRIDGES_H
#define PLATFORM_DEVICE_BRIDGES_H

#include <platform/types.h>

PLATFORM_BEGIN_C

/* Makes the daemon (started when needed) start the bridges of new keys under
 * HKLM\Drivers\Bridges and stop those of removed or changed keys; *changes gets the number
 * started or stopped. FALSE with the last error when the daemon cannot be reached. */
PLATFORM_API BOOL PlatformDeviceManagerSyncBridges(DWORD *changes);

PLATFORM_END_C

#endif
