// The device I/O path's part in activation and deactivation (device_io.cpp): the shared page
// of a device's write count and the wake of the opens that wait for a device's owner. The
// table (device_table.cpp) calls these; the rest of the I/O path (opens, closes, writes, the
// write hook, the device list) is declared with the table in devices/devmgr/device_table.h.
#pragma once

#include "devices/devmgr/device_table.h"

namespace devmgr {

// At activation, with the table's lock held: the shared page of the device's write count, a
// memfd mapped here whose size is sealed (a client cannot shrink it under the daemon), handed
// out read-only. Without it clients simply ask the daemon every time.
void ShareWriteCount(Device &device);
// First thing at deactivation: tells the clients' mapped pages that the device has gone.
void MarkWriteCountGone(Device &device);
// At deactivation, once the driver is torn down: marks the device shut and wakes the opens
// waiting for its owner's first open.
void MarkShut(Device &device);

} // namespace devmgr
