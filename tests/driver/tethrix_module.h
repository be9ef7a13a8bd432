// The driver's entry points as the tests reach them. Two implementations, chosen in CMake:
// tethrix_loaded.cpp loads a private copy of the built Tethrix.dll, so that every instance
// starts from the zero state of a freshly loaded module; tethrix_linked.cpp uses the driver
// sources compiled into the test (for the ThreadSanitizer build), whose state lives as long
// as the process.
#pragma once

#include <platform/types.h>
#include <platform/version.h>

#include <string>

struct TethrixEntryPoints {
    uintptr_t (*Init)(const wchar_t *activeKey, const void *busContext);
    BOOL (*Deinit)(uintptr_t device);
    uintptr_t (*Open)(uintptr_t device, DWORD access, DWORD shareMode);
    BOOL (*Close)(uintptr_t open);
    DWORD (*Read)(uintptr_t open, void *buffer, DWORD count);
    DWORD (*Write)(uintptr_t open, const void *buffer, DWORD count);
    DWORD (*Seek)(uintptr_t open, long amount, DWORD type);
    BOOL (*IOControl)
    (uintptr_t open, DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength,
     DWORD *returned);
    void (*PowerUp)(uintptr_t device);
    void (*PowerDown)(uintptr_t device);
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
