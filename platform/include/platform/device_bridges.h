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

/* Makes the daemon (started when needed) run a TCP bridge on port ("COM7:") listening on
 * listen ("127.0.0.1:10110"), kept out of the registry, for as long as the returned host
 * descriptor stays open: closing it, or the end of the process, stops the bridge. The
 * descriptor becomes readable when the daemon has a line for the user (read it with
 * PlatformDeviceManagerBridgeNotice) and reports a hang-up when the daemon ends. -1 with the
 * last error when the daemon cannot be reached or refuses; then why (whySize bytes, may be
 * null) gets its reason. */
PLATFORM_API int PlatformDeviceManagerServeBridge(const WCHAR *port, const WCHAR *listen, char *why,
                                                  DWORD whySize);

/* Takes the next line the daemon sent on a descriptor of PlatformDeviceManagerServeBridge
 * (the port going missing or coming back) into text (NUL-terminated). 1 for a line, 0 when
 * there is none yet, -1 when the daemon has ended. */
PLATFORM_API int PlatformDeviceManagerBridgeNotice(int link, char *text, DWORD size);

PLATFORM_END_C

#endif
