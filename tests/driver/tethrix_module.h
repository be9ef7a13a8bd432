// The driver's entry points as the tests reach them. Two implementations, chosen in CMake:
// tethrix_loaded.cpp loads a private copy of the built Tethrix.dll, so that every instance
// starts from the zero state of a freshly loaded module; tethrix_linked.cpp uses the driver
// sources compiled into the test (for the ThreadSanitizer build), whose state lives as long
// as the process.
#pragma once

#include "support/stream_entry_points.h"

#include <platform/types.h>
#include <platform/version.h>

#include <string>

// The stream entry points (PreDeinit stays null: the driver has none) and the version record.
struct TethrixEntryPoints : support::StreamEntryPoints {
    const PLATFORM_VERSION_INFO *version;
};

class TethrixModule {
public:
    TethrixModule();
    ~TethrixModule();
    TethrixModule(const TethrixModule &) = delete;
    TethrixModule &operator=(const TethrixModule &) = delete;

    // False when the module or one of its symbols could not be found; Error() says why.
    bool Ok() const { return error_.empty(); }
    const std::string &Error() const { return error_; }
    const TethrixEntryPoints &Com() const { return com_; }

private:
    TethrixEntryPoints com_{};
    void *handle_ = nullptr;
    std::string error_;
};
