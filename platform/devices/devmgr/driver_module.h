// Stream-driver modules as the daemon loads them: the Dll value of a driver key names a bare
// file in the driver folders (the daemon's own folder, lib/orbimux/drivers/ beside its bin/, then
// each folder of ORBIMUX_DRIVER_PATH), matched without regard to case. A module is loaded once per file and
// stays loaded while a DriverModule reference lives (every device made from it and every
// open handle on such a device hold one), so all devices of one module share its static
// state. Thread-safe.
#pragma once

#include "support/stream_entry_points.h"

#include <platform/types.h>
#include <platform/version.h>

#include <memory>
#include <string>

namespace devmgr {

using EntryPoints = support::StreamEntryPoints;

class DriverModule {
public:
    ~DriverModule();
    DriverModule(const DriverModule &) = delete;
    DriverModule &operator=(const DriverModule &) = delete;

    const std::string &HostPath() const { return hostPath_; }
    // The module's version record, or null when it exports none.
    const PLATFORM_VERSION_INFO *Version() const { return version_; }

    // The entry points of a prefix ("COM" -> COM_Init ...). False with *error =
    // ERROR_PROC_NOT_FOUND when a required one is missing.
    bool Resolve(const std::wstring &prefix, EntryPoints *points, DWORD *error) const;

    // The loaded module of a Dll value, loading it when no reference is alive. Null with
    // *error: ERROR_INVALID_PARAMETER for a name that is not a bare file name,
    // ERROR_MOD_NOT_FOUND when no driver folder has it, ERROR_BAD_FORMAT when it fails to load.
    static std::shared_ptr<DriverModule> Acquire(const std::wstring &dllName, DWORD *error);

private:
    DriverModule(std::string hostPath, void *handle);
    std::string hostPath_;
    void *handle_;
    const PLATFORM_VERSION_INFO *version_ = nullptr;
};

// True for a usable Dll value: not empty, no '\' or '/', no "..", no control characters.
bool IsBareModuleName(const std::wstring &name);

} // namespace devmgr
