// The ten stream entry points of the "COM" prefix, the module's version texts and its entry
// point. The device context is a constant; the open context is the OpenContext's address.
// A missing open context (which the device manager never passes) reads, writes and
// controls nothing.
#include "tethrix.h"

#include "serial_control.h"
#include "shared_ring.h"

#include <platform/version.h>

using tethrix::OpenContext;

namespace {

constexpr uintptr_t kDeviceContext = 1;
constexpr DWORD kSeekNotSupported = 0xFFFFFFFFu;

OpenContext *ContextOf(uintptr_t open) { return reinterpret_cast<OpenContext *>(open); }

} // namespace

extern "C" {

// Spanish version resource (string table 0c0a04b0) of the device's module.
PLATFORM_API extern const PLATFORM_VERSION_INFO PlatformModuleVersion = {
    .companyName = L"Valdor Software",
    .fileDescription = L"Tethrix, Driver multiplexor de puertos serie para GPS.",
    .fileVersion = L"1, 0, 0, 1",
    .internalName = L"TethrixDLL",
    .legalCopyright = L"",
    .originalFilename = L"Tethrix.dll",
    .productName = L"Particular Tethrix",
    .productVersion = L"1, 0, 0, 1",
};

// The module's own entry point: nothing to do for any reason.
PLATFORM_API BOOL DllMain(HANDLE module, DWORD reason, LPVOID reserved) { return TRUE; }

PLATFORM_API uintptr_t COM_Init(const wchar_t *activeKey, const void *busContext) {
    return kDeviceContext;
}

PLATFORM_API BOOL COM_Deinit(uintptr_t device) { return TRUE; }

PLATFORM_API uintptr_t COM_Open(uintptr_t device, DWORD access, DWORD shareMode) {
    return reinterpret_cast<uintptr_t>(tethrix::OpenRingHandle());
}

PLATFORM_API BOOL COM_Close(uintptr_t open) {
    if (OpenContext *context = ContextOf(open)) {
        tethrix::CloseRingHandle(context);
    }
    return TRUE;
}

// A missing buffer is read as a request for no bytes.
PLATFORM_API DWORD COM_Read(uintptr_t open, void *buffer, DWORD count) {
    OpenContext *context = ContextOf(open);
    if (context == nullptr) {
        return 0;
    }
    return tethrix::ReadRing(*context, static_cast<BYTE *>(buffer), buffer ? count : 0);
}

// The writer with a missing buffer stores nothing and reports 0; a reader's bytes are
// dropped unread, so its result stays the count.
PLATFORM_API DWORD COM_Write(uintptr_t open, const void *buffer, DWORD count) {
    OpenContext *context = ContextOf(open);
    if (context == nullptr) {
        return 0;
    }
    if (buffer == nullptr && tethrix::IsWriter(*context)) {
        return 0;
    }
    return tethrix::WriteRing(*context, static_cast<const BYTE *>(buffer), count);
}

// Readers get only what the writer's handle stores, so the device manager sees every new byte
// pass; only the writer's bytes reach them.
PLATFORM_API BOOL COM_WritesReachReaders(uintptr_t open) {
    OpenContext *context = ContextOf(open);
    return context != nullptr && tethrix::IsWriter(*context);
}

PLATFORM_API DWORD COM_Overruns(uintptr_t device) { return DWORD(tethrix::OverrunCount()); }

PLATFORM_API DWORD COM_Seek(uintptr_t open, long amount, DWORD type) { return kSeekNotSupported; }

PLATFORM_API BOOL COM_IOControl(uintptr_t open, DWORD code, const void *in, DWORD inLength,
                                void *out, DWORD outLength, DWORD *returned) {
    OpenContext *context = ContextOf(open);
    if (context == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return tethrix::SerialControl(*context, {code, in, inLength, out, outLength, returned});
}

PLATFORM_API void COM_PowerUp(uintptr_t device) {}

PLATFORM_API void COM_PowerDown(uintptr_t device) {}

} // extern "C"
