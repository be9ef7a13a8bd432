// The output port into the virtual port driver: brings the driver up as a device COMn:
// through the device manager, opens the port before any other program (so this handle is
// the driver's single writer), writes each sentence into it, asks how many handles are open,
// and takes the device down again. When the driver cannot be started the engine gets a
// NullOutput instead. User-interface thread only.
#pragma once

#include "engine/port_output.h"

// The driver's own control code: number of handles open on the port, the writer included.
constexpr DWORD IOCTL_GET_CLIENT_COUNT = 0x001B00F0u;

// HKEY_LOCAL_MACHINE subkey of the driver; written with a free index when activation fails,
// and never deleted.
inline constexpr const WCHAR *kDriverKey = L"Drivers\\ValdorSoft\\Tethrix";
inline constexpr const WCHAR *kDriverDll = L"Tethrix.DLL";

// Port indexes in the order they are tried, ending with -1.
extern const int32_t kPortProbeOrder[11];

class DriverOutput : public PortOutput {
public:
    // The writer handle of COMn:, or INVALID_HANDLE_VALUE.
    HANDLE portHandle = INVALID_HANDLE_VALUE;
    // From ActivateDeviceEx; 0 when the device is not active.
    HANDLE deviceHandle = nullptr;

    DriverOutput() = default;
    // Closes the writer handle first (off the driver's open count), then deactivates.
    ~DriverOutput() override;

    // Activates the driver and opens its port. On failure shows one of the two start
    // messages and returns false; what was obtained is released by the destructor.
    bool Start();
    // Activates the device from its key, writing the key with a free index when the first
    // activation fails; then reads "Index" (REG_DWORD) into portIndex.
    bool ActivateDriver();

    // One WriteFile of the text up to its NUL; always 1. When the write fails because the
    // device is gone (the device manager died or the device was deactivated), the driver
    // start-up runs again, at most once every kRecoverEveryMs, without its messages.
    int32_t WriteSentence(const char *sentence) override;
    // IOCTL_GET_CLIENT_COUNT; 0 when the driver answered nothing.
    DWORD ClientCount() override;

private:
    // Closes the writer handle first (off the driver's open count), then deactivates.
    void Release();
    // Brings the device up again and reopens the writer handle; true once it is open.
    bool Recover();
    bool lost_ = false;
    DWORD lastTry_ = 0;
};

// How often a lost port or device is tried again.
constexpr DWORD kRecoverEveryMs = 1000;

// A started DriverOutput, or a NullOutput when starting it failed. Owned by the caller.
PortOutput *CreatePortOutput();
// Tries the indexes of kPortProbeOrder with RegisterDevice; at the first that is free,
// deregisters it, writes the driver key with it and returns it. -1 when none is free.
int32_t FindFreePortIndex();
// Creates the driver key and sets Dll, Prefix, Index, Order and FriendlyName, in this order.
void WriteDriverKey(int32_t index);
