// The device root whose registry the calls of this moment use (host path, UTF-8).
#pragma once

#include <string>

namespace platform::registry {

// Empty when no root can be named (no ORBIMUX_DEVICE_ROOT, XDG_DATA_HOME or HOME).
std::string CurrentDeviceRoot();

} // namespace platform::registry
