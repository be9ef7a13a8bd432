// The daemon's table of active devices: activation from a driver key or from RegisterDevice
// values, the HKLM\Drivers\Active\NN keys that mirror it, the built-in drivers of
// HKLM\Drivers\BuiltIn, and the open handles of each device. The table is device_table.cpp,
// the calls on open handles and the device list device_io.cpp.
//
// Threads: every function may be called from any connection thread. Activation and
// deactivation are serialised by the table's lock. Calls on open handles pass the device's
// gate; deactivation closes the gate and waits until the calls inside have left, so a driver
// never sees XXX_Deinit while one of its entry points runs for a handle of that device, and a
// stream of calls from many readers cannot hold a deactivation off.
#pragma once

#include "devices/devmgr/driver_module.h"
#include "devices/devmgr_protocol.h"

#include <platform/types.h>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace devmgr {

struct OpenHandle;

// Lets calls into a device's driver through until the device shuts.
class Gate {
public:
    // False once the gate has closed; otherwise the caller must Leave.
    bool Enter() {
        inside_.fetch_add(1);
        if (closed_.load()) {
            Leave();
            return false;
        }
        return true;
    }
    void Leave() {
        if (inside_.fetch_sub(1) == 1 && closed_.load()) {
            std::lock_guard guard(lock_);
            drained_.notify_all();
        }
    }
    // Refuses new calls and waits until the calls inside have left.
    void CloseAndDrain() {
        closed_.store(true);
        std::unique_lock guard(lock_);
        drained_.wait(guard, [this] { return inside_.load() == 0; });
    }

private:
    std::atomic<int> inside_{0};
    std::atomic<bool> closed_{false};
    std::mutex lock_;
    std::condition_variable drained_;
};

struct Device {
    uint32_t id = 0;         // the client's device handle is DeviceHandleValue(id)
    std::wstring name;       // "COM7:"
    std::wstring dll;        // as the key or the caller named it
    std::wstring driverKey;  // HKLM path; empty for RegisterDevice
    std::wstring activeKey;  // "Drivers\Active\NN"
    int activeNumber = 0;    // the NN
    std::string fingerprint; // the driver key's values at activation
    std::shared_ptr<DriverModule> module;
    EntryPoints entry{};
    uintptr_t context = 0; // XXX_Init's result
    // The client process that activated the device, 0 for a built-in one. Until it has
    // opened its first handle (or kOwnerFirstOpen has passed) other processes' opens wait,
    // so that the owner's handle is the first open of the device.
    pid_t owner = 0;
    std::atomic<bool> ownerOpened{false};
    std::atomic<bool> shut{false}; // deactivated
    std::chrono::steady_clock::time_point activated;

    Gate gate; // every call on a handle of this device passes it

    // The driver exports XXX_WritesReachReaders: readers get only bytes written through
    // the daemon.
    bool readsFollowWrites = false;
    // Bytes of the writes begun and finished on the device (WriteDevice) through handles
    // whose writes reach readers: the bytes a reader can have gained between two moments are at
    // most writesBegun at the second minus writesDone at the first.
    std::atomic<uint64_t> writesBegun{0};
    std::atomic<uint64_t> writesDone{0};
    // For readsFollowWrites: the page of the device's write count that clients map (its
    // read-only descriptor goes to each at open), -1 and null otherwise.
    int sharedReadOnlyFd = -1;
    platform::devmgr::SharedWriteCount *shared = nullptr;
    ~Device();
    // Bytes the daemon's bridges dropped for this device after falling behind its ring.
    std::atomic<uint64_t> bridgeDroppedBytes{0};

    std::mutex opensLock;
    std::vector<OpenHandle *> opens;
    size_t OpenCount();
};

// One open handle, owned by its connection.
struct OpenHandle {
    std::shared_ptr<Device> device; // keeps the device record and its module alive
    uintptr_t context = 0;          // XXX_Open's result
    bool live = false;              // the driver's context is still open
    bool writesReachReaders = true; // XXX_WritesReachReaders at open; TRUE without it
    uint64_t writesDoneAtOpen = 0;  // the device's writesDone just before XXX_Open
};

// How long a device activated by a client keeps its first open for that client.
constexpr std::chrono::milliseconds kOwnerFirstOpen{1000};

// Opens a handle on a device by name (case-insensitive) for the process opener. While the
// device's owner has not opened it yet, the open waits for that (at most kOwnerFirstOpen
// after the activation), or with mayWait false fails at once with ERROR_NOT_READY. False
// with *error: ERROR_DEV_NOT_EXIST for no such device; the driver's error (or
// ERROR_GEN_FAILURE) when XXX_Open returns 0.
bool OpenDevice(const std::wstring &name, DWORD access, DWORD shareMode, OpenHandle *handle,
                DWORD *error, pid_t opener, bool mayWait = true);
// XXX_Close for the handle unless its device already closed it at deactivation (then TRUE).
BOOL CloseDeviceHandle(OpenHandle *handle);

// Activates the driver key (HKLM path). The device handle value, or 0 with *error. owner is
// the client process the device belongs to (0: the daemon's own, a built-in driver).
uint64_t ActivateFromKey(const std::wstring &keyPath, DWORD *error, pid_t owner = 0);
// RegisterDevice: prefix + index from a bare module name; context is XXX_Init's second argument.
uint64_t RegisterFromValues(const std::wstring &prefix, DWORD index, const std::wstring &dll,
                            DWORD context, DWORD *error, pid_t owner = 0);
// Closes the device's open contexts, calls XXX_Deinit, removes the Active key and lets go of
// the module (unloaded with its last device: the handles left on it are dead anyway).
bool Deactivate(uint64_t deviceHandle, DWORD *error);
// Deactivates, as Deactivate does, every device that the process activated; one log line
// each. The number deactivated.
int DeactivateOwnedBy(pid_t owner);
// Deactivates everything, the last activated first. touchRegistry false when the device
// root has gone (writing would create it again).
void DeactivateAll(bool touchRegistry);

// Lets every driver wake the calls that wait for its hardware (XXX_PreDeinit), so that the
// connections can end before the devices are deactivated.
void WakeAllDevices();

// Removes Active keys left by an earlier daemon of this root.
void ResetActiveKeys();
// Brings the devices of HKLM\Drivers\BuiltIn in line with the keys: devices of removed or
// changed keys are deactivated, keys without a device are activated in Order. Returns the
// number of devices activated or deactivated.
int SyncBuiltIn();

// The table's lookups for the I/O path, each under the table's lock: the device of that name
// (case-insensitive) or null; every device in activation order with its module as it is now
// (null once the device has shut).
std::shared_ptr<Device> FindDevice(const std::wstring &name);
std::vector<std::pair<std::shared_ptr<Device>, std::shared_ptr<DriverModule>>> DeviceSnapshot();

// One UTF-8 line per device: name, device handle, Dll, driver key, open handles, the
// module's version description, the State its driver wrote into its Active key (empty when
// none; HostSerial.dll: "waiting for its device"), and the bytes the bridges dropped,
// separated by tabs.
std::string DeviceListText();

// XXX_Write on an open handle of the device, counted in writesBegun/writesDone (when the
// handle's writes reach readers) and passed
// to the write hook. The caller has entered the device's gate.
DWORD WriteDevice(Device &device, const OpenHandle &handle, const void *bytes, DWORD count);

// Called after every write that reached a driver (XXX_Write did not fail), on the writing
// connection's thread, and with no bytes once a device has been deactivated, so that what
// reads it learns that its handles are dead. Bridges inside the daemon wake on it. Null: no
// hook.
using WriteHook = void (*)(const Device &device, const void *bytes, DWORD count);
void SetWriteHook(WriteHook hook);
void NotifyWrite(const Device &device, const void *bytes, DWORD count);

} // namespace devmgr
