// The client side of the daemon's bridges: the request that makes it re-read their keys.
#include "devices/devmgr_link.h"

#include <platform/device_bridges.h>

using namespace platform::devmgr;

BOOL PlatformDeviceManagerSyncBridges(DWORD *changes) {
    Exchange exchange;
    exchange.request.op = kOpSyncBridges;
    if (!ControlCall(true, &exchange) || exchange.reply.status != kStatusOk)
        return FALSE;
    if (changes)
        *changes = DWORD(exchange.reply.result);
    return TRUE;
}
