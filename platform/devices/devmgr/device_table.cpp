// The daemon's table of devices: activation, deactivation, the Active keys and the built-in
// drivers. The calls on open handles are the I/O path's (device_io.cpp).
#include "devices/devmgr/device_table.h"

#include "devices/devmgr/device_io.h"
#include "devices/devmgr/log.h"
#include "devices/devmgr_protocol.h"
#include "support/registry_key.h"
#include "support/text.h"

#include <platform/registry.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>

namespace devmgr {

using support::Folded;
using support::Key;
using support::Utf8FromWide;

namespace {

constexpr const wchar_t *kActiveRoot = L"Drivers\\Active";
constexpr const wchar_t *kBuiltInRoot = L"Drivers\\BuiltIn";

std::mutex tableLock;                         // guards everything below
std::vector<std::shared_ptr<Device>> devices; // in activation order
std::set<int> activeNumbers;                  // NN of Active keys in use
// Ids start at a value of this daemon's own, so that a device handle kept from a daemon that
// died names no device of the next one.
uint32_t nextId =
    1 + uint32_t((uint64_t(getpid()) * 40503u +
                  uint64_t(std::chrono::steady_clock::now().time_since_epoch().count())) %
                 (1u << 28));

// What ActivateLocked needs, whichever way the activation was asked for. ActivateFromKey fills in
// driverKey and fingerprint and leaves busContext null; RegisterFromValues does the opposite.
struct ActivationRequest {
    std::wstring prefix;
    DWORD index = MAXDWORD; // MAXDWORD: the first free one
    std::wstring dll;
    std::wstring driverKey;
    std::string fingerprint;
    const void *busContext = nullptr;
    // Zero means that no process owns the device, and AwaitOwnerFirst then holds nobody back.
    pid_t owner = 0;
};

// All values of a key, as one string, to tell a changed key from the one activated.
std::string Fingerprint(HKEY key) {
    std::string print;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameCount = 256, type = 0, size = 0;
        BYTE data[1024];
        size = sizeof data;
        LSTATUS status = RegEnumValueW(key, i, name, &nameCount, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            break;
        // The name is folded, so a change of case alone does not count as a changed key. A DWORD
        // value Index of 1 adds its folded name, "=4:", the four raw data bytes and a newline.
        print += Utf8FromWide(Folded(std::wstring(name, nameCount)));
        print += '=' + std::to_string(type) + ':';
        if (status == ERROR_SUCCESS)
            print.append(reinterpret_cast<const char *>(data), size);
        print += '\n';
    }
    return print;
}

// Exactly three ASCII letters in either case: "COM" and "com" pass, "CO1" and "COMM" do not.
bool IsPrefix(const std::wstring &prefix) {
    return prefix.size() == 3 && std::all_of(prefix.begin(), prefix.end(), [](wchar_t c) {
               return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
           });
}

// Pads to two digits, 7 giving "07". ActivateLocked stops at 99, so the names of the Active keys
// keep one width.
std::wstring TwoDigits(int n) {
    wchar_t text[8];
    swprintf(text, 8, L"%02d", n);
    return text;
}

// Caller holds tableLock.
bool NameTaken(const std::wstring &name) {
    // Names are compared folded, as OpenDevice compares them. Otherwise "com1:" could be activated
    // beside "COM1:" and an open could not tell them apart.
    std::wstring folded = Folded(name);
    for (const auto &device : devices)
        if (Folded(device->name) == folded)
            return true;
    return false;
}

// Returns the device's handle value, or 0 with *error set. The caller holds tableLock throughout,
// also while the driver's Init runs, so lookups wait until it returns. The device enters the table
// only at the end; on an earlier return its last reference goes and ~Device releases the shared
// page.
uint64_t ActivateLocked(const ActivationRequest &request, DWORD *error) {
    if (!IsPrefix(request.prefix)) {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::wstring name;
    if (request.index == MAXDWORD) {
        // Zero comes last: the first device with prefix COM becomes COM1:, the ninth COM9: and the
        // tenth COM0:. An eleventh is refused.
        for (DWORD index : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u}) {
            std::wstring candidate = request.prefix + std::to_wstring(index) + L":";
            if (!NameTaken(candidate)) {
                name = candidate;
                break;
            }
        }
        if (name.empty()) {
            *error = ERROR_DEVICE_IN_USE;
            return 0;
        }
    } else if (request.index > 9) {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    } else {
        name = request.prefix + std::to_wstring(request.index) + L":";
        if (NameTaken(name)) {
            *error = ERROR_DEVICE_IN_USE;
            return 0;
        }
    }

    auto device = std::make_shared<Device>();
    device->module = DriverModule::Acquire(request.dll, error);
    if (!device->module)
        return 0;
    if (!device->module->Resolve(request.prefix, &device->entry, error))
        return 0;
    // A driver that exports WritesReachReaders gets the shared write count; for others no page is
    // made.
    device->readsFollowWrites = device->entry.WritesReachReaders != nullptr;
    if (device->readsFollowWrites)
        ShareWriteCount(*device);

    // Takes the lowest free number: with 1, 2 and 4 in use the new device gets 3.
    int number = 1;
    while (activeNumbers.count(number))
        ++number;
    if (number > 99) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return 0;
    }
    // Unlike the active number, an id is not given back when its device goes, so an old handle
    // does not come to mean the device that follows.
    device->id = nextId++;
    device->name = name;
    device->dll = request.dll;
    device->driverKey = request.driverKey;
    device->fingerprint = request.fingerprint;
    device->activeNumber = number;
    device->activeKey = std::wstring(kActiveRoot) + L"\\" + TwoDigits(number);
    device->owner = request.owner;
    device->activated = std::chrono::steady_clock::now();
    const DWORD handleValue = platform::devmgr::DeviceHandleValue(device->id);

    {
        // The key has to be filled before Init, which receives its path and may read it. A failure
        // to create it does not stop the activation.
        Key active;
        if (active.Create(HKEY_LOCAL_MACHINE, device->activeKey) == ERROR_SUCCESS) {
            if (!request.driverKey.empty())
                active.WriteString(L"Key", request.driverKey);
            active.WriteString(L"Dll", request.dll);
            active.WriteDword(L"Hnd", handleValue);
        }
    }

    // Cleared so that an error left by an earlier call is not taken for the driver's. If Init
    // fails without setting one, ERROR_DLL_INIT_FAILED is reported.
    SetLastError(NO_ERROR);
    device->context = device->entry.Init(device->activeKey.c_str(), request.busContext);
    if (device->context == 0) {
        DWORD driverError = GetLastError();
        *error = driverError ? driverError : ERROR_DLL_INIT_FAILED;
        // The number was not yet entered in activeNumbers, so removing the key is enough to free
        // it for the next activation.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, device->activeKey.c_str());
        Log("%s: %s refused to start (error %u)", Utf8FromWide(name).c_str(),
            Utf8FromWide(request.dll).c_str(), unsigned(*error));
        return 0;
    }
    {
        // Name is added only once Init has succeeded, so a key that has it belongs to a device
        // that started.
        Key active;
        if (active.Create(HKEY_LOCAL_MACHINE, device->activeKey) == ERROR_SUCCESS)
            active.WriteString(L"Name", name);
    }
    activeNumbers.insert(number);
    devices.push_back(device);
    return handleValue;
}

// Takes the device out of the table; caller holds tableLock.
std::shared_ptr<Device> Unlink(uint32_t id) {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [id](const auto &device) { return device->id == id; });
    if (it == devices.end())
        return nullptr;
    std::shared_ptr<Device> device = *it;
    devices.erase(it);
    return device;
}

// Closes what is open on the device and calls XXX_Deinit. Called without tableLock, so a
// driver call that takes long on another device does not hold up the table.
// XXX_PreDeinit, when the driver has one, lets it wake calls that wait for its hardware.
void Shut(const std::shared_ptr<Device> &device, bool touchRegistry) {
    MarkWriteCountGone(*device);
    if (device->entry.PreDeinit)
        device->entry.PreDeinit(device->context);
    device->gate.CloseAndDrain();
    {
        std::lock_guard opens(device->opensLock);
        for (OpenHandle *open : device->opens) {
            if (open->live) {
                device->entry.Close(open->context);
                open->live = false;
            }
        }
    }
    device->entry.Deinit(device->context);
    if (touchRegistry)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, device->activeKey.c_str());
    MarkShut(*device);
    NotifyWrite(*device, nullptr, 0);
    std::lock_guard guard(tableLock);
    activeNumbers.erase(device->activeNumber);
    // Nothing calls into the driver for this device any more: the module is unloaded with
    // its last device, so a later activation starts from its fresh state.
    device->module.reset();
}

} // namespace
uint64_t ActivateFromKey(const std::wstring &keyPath, DWORD *error, pid_t owner) {
    Key key;
    ActivationRequest request;
    if (keyPath.empty() || key.Open(HKEY_LOCAL_MACHINE, keyPath) != ERROR_SUCCESS ||
        !key.ReadString(L"Dll", &request.dll) || !key.ReadString(L"Prefix", &request.prefix)) {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    DWORD index = 0;
    // Index is optional. Without it the request keeps MAXDWORD and ActivateLocked picks the first
    // free one.
    if (key.ReadDword(L"Index", &index))
        request.index = index;
    request.driverKey = keyPath;
    // Kept with the device so that SyncBuiltIn can later tell whether the key has changed since.
    request.fingerprint = Fingerprint(key.Get());
    request.owner = owner;
    std::lock_guard guard(tableLock);
    return ActivateLocked(request, error);
}

uint64_t RegisterFromValues(const std::wstring &prefix, DWORD index, const std::wstring &dll,
                            DWORD context, DWORD *error, pid_t owner) {
    ActivationRequest request;
    request.owner = owner;
    request.prefix = prefix;
    request.index = index;
    request.dll = dll;
    request.busContext = reinterpret_cast<const void *>(uintptr_t(context));
    // MAXDWORD would make ActivateLocked choose an index, but here the caller has to name one.
    if (index == MAXDWORD) {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    std::lock_guard guard(tableLock);
    return ActivateLocked(request, error);
}

bool Deactivate(uint64_t deviceHandle, DWORD *error) {
    uint32_t id = 0;
    std::shared_ptr<Device> device;
    // A value that is no device handle and the handle of a device already gone end alike, in
    // ERROR_INVALID_HANDLE.
    if (platform::devmgr::DeviceIdOf(deviceHandle, &id)) {
        std::lock_guard guard(tableLock);
        device = Unlink(id);
    }
    if (!device) {
        *error = ERROR_INVALID_HANDLE;
        return false;
    }
    Shut(device, true);
    return true;
}

int DeactivateOwnedBy(pid_t owner) {
    std::vector<std::shared_ptr<Device>> owned;
    {
        std::lock_guard guard(tableLock);
        for (const auto &device : devices)
            if (device->owner == owner)
                owned.push_back(device);
        // A second pass, because Unlink erases from the list that the first one walks.
        for (const auto &device : owned)
            Unlink(device->id);
    }
    for (const auto &device : owned) {
        Log("deactivating %s (the process that activated it, pid %d, ended)",
            Utf8FromWide(device->name).c_str(), int(owner));
        // Called after tableLock is released: Shut takes that lock itself at its end, and a
        // std::mutex cannot be locked twice by one thread.
        Shut(device, true);
    }
    return int(owned.size());
}

void DeactivateAll(bool touchRegistry) {
    // Looks at the table afresh each round, so a device activated meanwhile is shut down too.
    // Devices activated as A, B, C go as C, B, A.
    for (;;) {
        std::shared_ptr<Device> device;
        {
            std::lock_guard guard(tableLock);
            if (devices.empty())
                return;
            device = devices.back();
            devices.pop_back();
        }
        Log("deactivating %s", Utf8FromWide(device->name).c_str());
        Shut(device, touchRegistry);
    }
}

void WakeAllDevices() {
    std::vector<std::shared_ptr<Device>> snapshot;
    {
        std::lock_guard guard(tableLock);
        // Copied so that the drivers are called without tableLock.
        snapshot = devices;
    }
    for (const auto &device : snapshot)
        if (device->entry.PreDeinit)
            device->entry.PreDeinit(device->context);
}

void ResetActiveKeys() {
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kActiveRoot);
    Key active;
    active.Create(HKEY_LOCAL_MACHINE, kActiveRoot);
}

// Brings the devices in line with the built-in keys: first those whose key went or changed are
// shut down, then every key without a device is activated. A changed key goes through both steps,
// so it adds 2 to the returned count when its device starts again.
int SyncBuiltIn() {
    struct Entry {
        std::wstring path;
        DWORD order;
        std::string fingerprint;
    };
    std::vector<Entry> keys;
    {
        Key root;
        if (root.Open(HKEY_LOCAL_MACHINE, kBuiltInRoot) == ERROR_SUCCESS) {
            for (DWORD i = 0;; ++i) {
                WCHAR name[256];
                DWORD count = 256;
                if (RegEnumKeyExW(root.Get(), i, name, &count, nullptr, nullptr, nullptr,
                                  nullptr) != ERROR_SUCCESS)
                    break;
                Entry entry{std::wstring(kBuiltInRoot) + L"\\" + std::wstring(name, count),
                            MAXDWORD, ""};
                Key key;
                if (key.Open(HKEY_LOCAL_MACHINE, entry.path) == ERROR_SUCCESS) {
                    key.ReadDword(L"Order", &entry.order);
                    entry.fingerprint = Fingerprint(key.Get());
                }
                keys.push_back(entry);
            }
        }
    }
    // Lower Order values start first. Keys without one hold MAXDWORD and come last, and equal
    // values keep the order in which they were enumerated.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Entry &a, const Entry &b) { return a.order < b.order; });

    int changes = 0;
    // Devices whose built-in key went away or changed.
    std::vector<std::shared_ptr<Device>> stale;
    {
        std::lock_guard guard(tableLock);
        // The trailing backslash limits the match to keys below BuiltIn, not to ones whose name
        // merely begins that way. Devices made by RegisterFromValues have an empty driverKey and
        // are left alone.
        std::wstring builtIn = Folded(std::wstring(kBuiltInRoot) + L"\\");
        for (const auto &device : devices) {
            std::wstring key = Folded(device->driverKey);
            if (key.compare(0, builtIn.size(), builtIn) != 0)
                continue;
            // Path and fingerprint must both match, so an edited key counts as gone here and its
            // device is shut down before the new values are used.
            auto match = std::find_if(keys.begin(), keys.end(), [&](const Entry &entry) {
                return Folded(entry.path) == key && entry.fingerprint == device->fingerprint;
            });
            if (match == keys.end())
                stale.push_back(device);
        }
        for (const auto &device : stale)
            Unlink(device->id);
    }
    for (const auto &device : stale) {
        Log("deactivating %s (its built-in key changed)", Utf8FromWide(device->name).c_str());
        Shut(device, true);
        ++changes;
    }
    for (const Entry &entry : keys) {
        bool present = false;
        {
            // Held only for the search, since ActivateFromKey takes the lock itself.
            std::lock_guard guard(tableLock);
            for (const auto &device : devices)
                if (Folded(device->driverKey) == Folded(entry.path))
                    present = true;
        }
        if (present)
            continue;
        DWORD error = 0;
        if (ActivateFromKey(entry.path, &error)) {
            ++changes;
        } else {
            // One key that fails does not stop the rest. It has no device afterwards, so the next
            // call tries it again.
            Log("%s: not activated (error %u)", Utf8FromWide(entry.path).c_str(), unsigned(error));
        }
    }
    return changes;
}

std::shared_ptr<Device> FindDevice(const std::wstring &name) {
    std::shared_ptr<Device> device;
    std::lock_guard guard(tableLock);
    std::wstring folded = Folded(name);
    for (const auto &candidate : devices)
        if (Folded(candidate->name) == folded)
            device = candidate;
    return device;
}

std::vector<std::pair<std::shared_ptr<Device>, std::shared_ptr<DriverModule>>> DeviceSnapshot() {
    std::vector<std::pair<std::shared_ptr<Device>, std::shared_ptr<DriverModule>>> snapshot;
    std::lock_guard guard(tableLock);
    for (const auto &device : devices)
        snapshot.emplace_back(device, device->module);
    return snapshot;
}

} // namespace devmgr
