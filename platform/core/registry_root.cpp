/*
 * Picks the device root from the environment on each call; a variable set to empty text counts as
 * unset, so the next one is tried.
 */
#include "core/registry_root.h"

#include <cstdlib>

namespace platform::registry {

std::string CurrentDeviceRoot() {
    if (const char *root = std::getenv("ORBIMUX_DEVICE_ROOT"); root && *root)
        return root;
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/orbimux/device";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/orbimux/device";
    return {};
}

} // namespace platform::registry
