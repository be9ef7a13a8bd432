// The process's handle table (exported for the layer's own programs and tests). Every
// HANDLE the layer gives out (files, devices, searches; modules excepted) names a
// HandleObject; the operations a kind does not support fail with ERROR_INVALID_HANDLE.
// Thread-safe: lookups take a shared reference, so a handle closed on
// one thread while another uses it stays alive until that use ends.
#pragma once

#include <platform/types.h>
#include <platform/files.h>

#include <memory>

namespace platform {

class PLATFORM_API HandleObject {
public:
    virtual ~HandleObject() = default;
    virtual BOOL Read(void *buffer, DWORD count, DWORD *read);
    virtual BOOL Write(const void *buffer, DWORD count, DWORD *written);
    virtual DWORD SetPointer(LONG distance, LONG *distanceHigh, DWORD method);
    virtual DWORD GetSize(DWORD *sizeHigh);
    virtual BOOL Flush();
    virtual BOOL IoControl(DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength,
                           DWORD *returned);
    // Called once by CloseHandle before the table lets go of the object.
    virtual BOOL Close();
    // A new host descriptor, owned by the caller, that polls readable while the handle has
    // bytes to read (it is never read from); -1 when the kind has none.
    virtual int TakeReadinessDescriptor() { return -1; }
};

// Inserts the object and returns its new handle (never 0 or INVALID_HANDLE_VALUE).
PLATFORM_API HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object of a handle, or null (the caller sets ERROR_INVALID_HANDLE).
PLATFORM_API std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
// Removes the handle from the table; returns the object, or null for an unknown handle.
PLATFORM_API std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

// Opening a device name ("COM7:") is the device manager client's job. It registers its
// opener at load time; without one CreateFileW fails with ERROR_DEV_NOT_EXIST.
// The opener returns the object or null with *error set.
using DeviceOpener = std::shared_ptr<HandleObject> (*)(const WCHAR *name, DWORD access,
                                                       DWORD shareMode, DWORD *error);
PLATFORM_API void SetDeviceOpener(DeviceOpener opener);
// The registered opener, or null.
PLATFORM_API DeviceOpener GetDeviceOpener();
// True for a device name: three letters, one digit, a colon, nothing else.
PLATFORM_API bool IsDeviceName(const WCHAR *name);

} // namespace platform
