// The entry points of a stream driver (XXX_Init ... XXX_PreDeinit), as the device manager
// resolves them from a loaded module and the driver's tests call them.
#pragma once

#include <platform/types.h>

namespace support {

struct StreamEntryPoints {
    using IOControlCall = BOOL(uintptr_t open, DWORD code, const void *in, DWORD inLength,
                               void *out, DWORD outLength, DWORD *returned);

    uintptr_t (*Init)(const wchar_t *activeKey, const void *busContext);
    BOOL (*Deinit)(uintptr_t device);
    uintptr_t (*Open)(uintptr_t device, DWORD access, DWORD shareMode);
    BOOL (*Close)(uintptr_t open);
    DWORD (*Read)(uintptr_t open, void *buffer, DWORD count);
    DWORD (*Write)(uintptr_t open, const void *buffer, DWORD count);
    DWORD (*Seek)(uintptr_t open, long amount, DWORD type);
    IOControlCall *IOControl;
    void (*PowerUp)(uintptr_t device);   // optional
    void (*PowerDown)(uintptr_t device); // optional
    void (*PreDeinit)(uintptr_t device); // optional: wake calls that wait, before XXX_Deinit
    // Optional, exported only by a driver whose readers get nothing but bytes its handles
    // wrote (no hardware behind it): TRUE for a handle whose writes reach the readers.
    BOOL (*WritesReachReaders)(uintptr_t open);
    // Optional: a host descriptor of the open handle that polls readable while the handle has
    // bytes to read (the driver keeps it open; -1 for none). The daemon hands a copy to a
    // client that asks (kOpReadiness) and may read and write the handle anyway.
    int (*HostDescriptor)(uintptr_t open);
    // Optional: how many times the device's readers were overtaken and lost bytes, for the
    // device list.
    DWORD (*Overruns)(uintptr_t device);
};

} // namespace support
