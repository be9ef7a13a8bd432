// The daemon's list of active devices, as devctl's subcommands read it.
#pragma once

#include "bridges/bridge_config.h"

#include <string>
#include <vector>

struct DeviceLine {
    std::string name, handle, dll, key, opens, description;
    std::string state; // what the driver says of the device ("waiting for its device"), or ""
    std::string bridgeDropped; // bytes the daemon's bridges dropped on it
    std::string overruns;      // times its readers were overtaken ("" when it cannot tell)
};

// The daemon's device list; false when it cannot be reached.
bool ListDevices(std::vector<DeviceLine> *lines);
// The device of that name ("COM7:", any case), or nullptr.
const DeviceLine *FindDevice(const std::vector<DeviceLine> &lines, const std::string &name);

// For the bridges, which may start before their port exists: when port ("COM7:") is no
// active device of the daemon (started if need be), says so on standard error as
// "devctl <command>: ...". Silent when the daemon cannot be reached (the caller reports it).
void WarnIfPortInactive(const char *command, const std::string &port);

// A bridge's profile and what it dropped, "talker=GP rate=1 baud=4800; dropped 2 cycles
// (812 bytes), 0 bad lines"; "" for a bridge without a profile.
std::string BridgeProfileText(const bridges::BridgeConfig &config);
