// The serial ports of the device: the active stream drivers under HKLM "Drivers\Active" whose
// prefix is "COM", each reported with its index, load order and friendly name.
#pragma once

#include <platform/types.h>

// Characters of a port list line and of the name buffers, terminator included.
constexpr int kPortTextSize = 64;

class PortEnumSink {
public:
    virtual ~PortEnumSink() = default;
    // One active COM driver. index and order are -1 when the driver key has no such value;
    // name is its friendly name, or "[<last part of the driver key path>]" without one. The
    // name holds at most kPortTextSize - 1 characters.
    virtual void OnPortFound(int32_t index, int32_t order, const WCHAR *name) = 0;
};

// Walks "Drivers\Active" in enumeration order and reports every driver whose "PREFIX" is
// "COM" (in any case). Entries that cannot be read are passed over; without the list nothing
// is reported. A subkey name that does not fit kPortTextSize characters is passed over too
// (the device names them with two digits).
void EnumerateComPorts(PortEnumSink &sink);
