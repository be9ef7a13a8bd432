// The device I/O path of the daemon: opening and closing handles (the owner's first open),
// writes and their count with its shared page, the write hook, and the device list.
#include "devices/devmgr/device_io.h"

#include "devices/devmgr/device_table.h"
#include "devices/devmgr_protocol.h"
#include "support/registry_key.h"
#include "support/text.h"

#include <climits>
#include <platform/registry.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace devmgr {

using support::Utf8FromWide;

namespace {

std::atomic<WriteHook> writeHook{nullptr};

// Opens that wait for a device's owner to open first.
std::mutex ownerLock;
std::condition_variable ownerOpenedOrShut;

// Tells the clients' mapped pages that the device had a write (or went).
void BumpSharedCount(Device &device) {
    if (!device.shared)
        return;
    std::atomic_ref<uint64_t>(device.shared->writes).fetch_add(1, std::memory_order_release);
    // Clients that sleep until the next write (devctl cat and pty) wake; a wake without
    // waiters costs one system call.
    syscall(SYS_futex, platform::devmgr::WriteCountFutexWord(device.shared), FUTEX_WAKE, INT_MAX,
            nullptr, nullptr, 0);
}

// Waits until the owner of a device it activated has opened it, the device shut down, or
// kOwnerFirstOpen passed since the activation. False when the caller may not wait.
bool AwaitOwnerFirst(Device &device, pid_t opener, bool mayWait) {
    if (device.owner == 0 || device.owner == opener || device.ownerOpened.load())
        return true;
    const auto deadline = device.activated + kOwnerFirstOpen;
    if (std::chrono::steady_clock::now() >= deadline)
        return true;
    if (!mayWait)
        return false;
    std::unique_lock guard(ownerLock);
    ownerOpenedOrShut.wait_until(guard, deadline,
                                 [&] { return device.shut.load() || device.ownerOpened.load(); });
    return true;
}

} // namespace

void ShareWriteCount(Device &device) {
    int fd = memfd_create("devmgr-writes", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        return;
    void *page = MAP_FAILED;
    if (ftruncate(fd, platform::devmgr::kSharedPageBytes) == 0 &&
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
        page = mmap(nullptr, platform::devmgr::kSharedPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                    fd, 0);
    int readOnly = -1;
    if (page != MAP_FAILED)
        readOnly = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    close(fd);
    if (readOnly < 0) {
        if (page != MAP_FAILED)
            munmap(page, platform::devmgr::kSharedPageBytes);
        return;
    }
    device.shared = static_cast<platform::devmgr::SharedWriteCount *>(page);
    device.sharedReadOnlyFd = readOnly;
}

void MarkWriteCountGone(Device &device) {
    if (device.shared) { // clients ask the daemon again, and learn that it has gone
        std::atomic_ref<uint32_t>(device.shared->gone).store(1, std::memory_order_release);
        BumpSharedCount(device);
    }
}

void MarkShut(Device &device) {
    std::lock_guard guard(ownerLock);
    device.shut.store(true);
    ownerOpenedOrShut.notify_all();
}

Device::~Device() {
    if (shared)
        munmap(shared, platform::devmgr::kSharedPageBytes);
    if (sharedReadOnlyFd >= 0)
        close(sharedReadOnlyFd);
}

size_t Device::OpenCount() {
    std::lock_guard guard(opensLock);
    return opens.size();
}

bool OpenDevice(const std::wstring &name, DWORD access, DWORD shareMode, OpenHandle *handle,
                DWORD *error, pid_t opener, bool mayWait) {
    std::shared_ptr<Device> device = FindDevice(name);
    if (!device) {
        *error = ERROR_DEV_NOT_EXIST;
        return false;
    }
    if (!AwaitOwnerFirst(*device, opener, mayWait)) {
        *error = ERROR_NOT_READY;
        return false;
    }
    if (!device->gate.Enter()) {
        *error = ERROR_DEV_NOT_EXIST;
        return false;
    }
    SetLastError(NO_ERROR);
    handle->writesDoneAtOpen = device->writesDone.load();
    uintptr_t context = device->entry.Open(device->context, access, shareMode);
    if (context == 0) {
        DWORD driverError = GetLastError();
        *error = driverError ? driverError : ERROR_GEN_FAILURE;
        device->gate.Leave();
        return false;
    }
    handle->device = device;
    handle->context = context;
    handle->live = true;
    handle->writesReachReaders =
        !device->entry.WritesReachReaders || device->entry.WritesReachReaders(context);
    {
        std::lock_guard opens(device->opensLock);
        device->opens.push_back(handle);
    }
    device->gate.Leave();
    if (opener == device->owner && !device->ownerOpened.load()) {
        std::lock_guard guard(ownerLock);
        device->ownerOpened.store(true);
        ownerOpenedOrShut.notify_all();
    }
    return true;
}

BOOL CloseDeviceHandle(OpenHandle *handle) {
    std::shared_ptr<Device> device = std::move(handle->device);
    if (!device)
        return TRUE;
    BOOL result = TRUE;
    if (device->gate.Enter()) {
        if (handle->live)
            result = device->entry.Close(handle->context);
        handle->live = false;
        device->gate.Leave();
    }
    // A device shutting down closes its open contexts under opensLock before XXX_Deinit, so
    // one still live here is closed before the driver is torn down.
    std::lock_guard opens(device->opensLock);
    if (handle->live) {
        result = device->entry.Close(handle->context);
        handle->live = false;
    }
    auto &list = device->opens;
    list.erase(std::remove(list.begin(), list.end(), handle), list.end());
    return result;
}

std::string DeviceListText() {
    // The modules are taken with the devices: one deactivated meanwhile lets go of its own.
    std::string text;
    for (const auto &[device, module] : DeviceSnapshot()) {
        const PLATFORM_VERSION_INFO *version = module ? module->Version() : nullptr;
        std::wstring description =
            version && version->fileDescription ? version->fileDescription : L"";
        support::Key active;
        std::wstring state;
        if (active.Open(HKEY_LOCAL_MACHINE, device->activeKey) == ERROR_SUCCESS)
            state = active.String(L"State");
        text += Utf8FromWide(device->name) + '\t' +
                std::to_string(platform::devmgr::DeviceHandleValue(device->id)) + '\t' +
                Utf8FromWide(device->dll) + '\t' + Utf8FromWide(device->driverKey) + '\t' +
                std::to_string(device->OpenCount()) + '\t' + Utf8FromWide(description) + '\t' +
                Utf8FromWide(state) + '\t' + std::to_string(device->bridgeDroppedBytes.load()) +
                '\t' +
                (device->entry.Overruns ? std::to_string(device->entry.Overruns(device->context))
                                        : std::string()) +
                '\n';
    }
    return text;
}

void SetWriteHook(WriteHook hook) { writeHook.store(hook); }

DWORD WriteDevice(Device &device, const OpenHandle &handle, const void *bytes, DWORD count) {
    if (handle.writesReachReaders)
        device.writesBegun.fetch_add(count);
    DWORD put = device.entry.Write(handle.context, bytes, count);
    if (handle.writesReachReaders) {
        device.writesDone.fetch_add(count);
        BumpSharedCount(device);
    }
    if (put != MAXDWORD)
        NotifyWrite(device, bytes, put < count ? put : count);
    return put;
}

void NotifyWrite(const Device &device, const void *bytes, DWORD count) {
    if (WriteHook hook = writeHook.load())
        hook(device, bytes, count);
}

} // namespace devmgr
