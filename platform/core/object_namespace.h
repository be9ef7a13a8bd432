// The object namespace: device paths ("\My Documents\x.LOG", "\Host\tmp\a.log") and the host
// paths they name. The device root is re-read from the environment on every call (a string
// compare when nothing changed), so a process can move to a fresh root between tests.
#pragma once

#include <platform/types.h>

#include <string>

namespace platform {

// Host path of the device root, created with "My Documents", "Temp" and "Windows" the first
// time this process uses it. The returned pointer stays valid for the life of the process.
const char *CurrentDeviceRoot();

// Host path of a device path. Separators are '\' (and '/'); a path without a leading
// separator starts at the root too; "." and ".." are resolved by name and never climb above
// "\"; "\Host" is the host's "/". Each component is looked up case-insensitively in the host
// folder (an exact match first); a component that does not exist is kept as written.
// Fails (false, *error = ERROR_PATH_NOT_FOUND) for a null or empty path.
bool HostPathOf(const WCHAR *devicePath, std::string *hostPath, DWORD *error);

// Device path of a host path (relative paths are taken from the working folder): inside the
// device root "\...", elsewhere "\Host\...". Never fails for a non-empty path.
std::wstring DevicePathOf(const std::string &hostPath);

} // namespace platform
