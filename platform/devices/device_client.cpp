// The device-manager client: CreateFileW on a device name ("COM7:") opens a connection to
// the daemon that calls XXX_Open; the handle object sends ReadFile, WriteFile,
// SetFilePointer, DeviceIoControl and CloseHandle along it. ActivateDeviceEx and its kin are
// control requests on connections of their own. Results and the driver thread's last error
// come back in each reply.
#include "core/handles.h"
#include "devices/devmgr_link.h"

#include <climits>
#include <thread>
#include <sys/syscall.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <linux/futex.h>
#include <platform/devices.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform::devmgr {

namespace {

// ORBIMUX_EMPTY_READ_SHORTCUT=0 makes every read a round trip to the daemon.
bool ShortcutWanted() {
    const char *value = getenv("ORBIMUX_EMPTY_READ_SHORTCUT");
    return !value || std::strcmp(value, "0") != 0;
}

// One open device handle: its own connection, used by one call at a time. For a device
// whose readers get only bytes written through the daemon, the handle maps the device's
// shared write count: a read that finds it where it was before this handle's last read came
// back drained returns 0 at once, yielding as the driver's empty read does, without asking.
class DeviceHandle : public HandleObject {
public:
    DeviceHandle(int fd, int sharedFd) : fd_(fd) {
        if (sharedFd < 0)
            return;
        void *page = ShortcutWanted()
                         ? mmap(nullptr, kSharedPageBytes, PROT_READ, MAP_SHARED, sharedFd, 0)
                         : MAP_FAILED;
        close(sharedFd);
        if (page != MAP_FAILED)
            shared_ = static_cast<const SharedWriteCount *>(page);
    }
    ~DeviceHandle() override {
        if (watcher_.joinable()) {
            stopWatch_.store(true);
            syscall(SYS_futex, WriteCountFutexWord(shared_), FUTEX_WAKE, INT_MAX, nullptr, nullptr,
                    0);
            watcher_.join();
        }
        if (readyEpoll_ >= 0)
            close(readyEpoll_);
        if (writeEvent_ >= 0)
            close(writeEvent_);
        if (shared_)
            munmap(const_cast<SharedWriteCount *>(shared_), kSharedPageBytes);
        if (fd_ >= 0)
            close(fd_);
    }

    BOOL Read(void *buffer, DWORD count, DWORD *read) override {
        std::lock_guard guard(lock_);
        if (drained_ && !broken_ && WriteCount() == drainedAt_ && !Gone()) {
            *read = 0;
            sched_yield();
            return TRUE;
        }
        const uint64_t before = shared_ ? WriteCount() : 0;
        Exchange x;
        x.request.op = kOpRead;
        x.request.a = count < kMaxPayload ? count : kMaxPayload;
        x.into = buffer;
        x.intoCapacity = x.request.a;
        if (!CallLocked(&x))
            return FALSE;
        DWORD result = DWORD(x.reply.result);
        if (result == MAXDWORD)
            return FALSE;
        *read = result < x.intoLength ? result : DWORD(x.intoLength);
        // Fewer bytes than asked for: every byte written before the read had been taken.
        drained_ = shared_ && *read < x.request.a;
        drainedAt_ = before;
        if (drained_)
            ResetWriteEvent();
        return TRUE;
    }

    // Writes longer than one packet go to the driver in pieces, in order.
    BOOL Write(const void *buffer, DWORD count, DWORD *written) override {
        const BYTE *bytes = static_cast<const BYTE *>(buffer);
        DWORD done = 0;
        do {
            DWORD piece = count - done < kMaxPayload ? count - done : kMaxPayload;
            Exchange x;
            x.request.op = kOpWrite;
            x.request.a = piece;
            x.first = bytes + done;
            x.firstLength = piece;
            if (!Call(&x))
                return FALSE;
            DWORD result = DWORD(x.reply.result);
            if (result == MAXDWORD) {
                *written = done;
                return FALSE;
            }
            done += result < piece ? result : piece;
            if (result < piece)
                break;
        } while (done < count);
        *written = done;
        return TRUE;
    }

    DWORD SetPointer(LONG distance, LONG *distanceHigh, DWORD method) override {
        Exchange x;
        x.request.op = kOpSeek;
        x.request.a = uint32_t(distance);
        x.request.b = method;
        if (!Call(&x))
            return INVALID_SET_FILE_POINTER;
        DWORD result = DWORD(x.reply.result);
        if (distanceHigh && result != INVALID_SET_FILE_POINTER)
            *distanceHigh = 0;
        return result;
    }

    BOOL Flush() override { return TRUE; }

    // A host port's descriptor from its driver, asked of the daemon (kOpReadiness). For a
    // device whose readers get only what is written through the daemon, a copy of an epoll
    // set of this handle's connection (readable when the daemon hangs up) and an eventfd
    // that a thread of its own sets when the shared write count moves (it sleeps on the
    // count's futex) and that a read which took everything clears.
    int TakeReadinessDescriptor() override {
        std::lock_guard guard(lock_);
        if (shared_) {
            if (readyEpoll_ < 0 && !StartWatcher())
                return -1;
            return fcntl(readyEpoll_, F_DUPFD_CLOEXEC, 0);
        }
        if (broken_)
            return -1;
        Exchange x;
        x.request.op = kOpReadiness;
        x.request.lastError = GetLastError();
        if (!Transact(fd_, &x)) {
            broken_ = true;
            return -1;
        }
        drained_ = false;
        SetLastError(x.reply.lastError);
        if (x.reply.status == kStatusOk && x.reply.result == 1)
            return x.receivedFd;
        if (x.receivedFd >= 0)
            close(x.receivedFd);
        return -1;
    }

    BOOL IoControl(DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength,
                   DWORD *returned) override {
        const uint64_t inBytes = in ? inLength : 0, outBytes = out ? outLength : 0;
        if (inBytes + outBytes > kMaxPayload)
            return StagedIoControl(code, in, inLength, out, outLength, returned);
        Exchange x;
        x.request = ControlRequest(code, in, inLength, out, outLength, returned, 0);
        x.first = in;
        x.firstLength = size_t(inBytes);
        // The caller's out bytes travel along, so what the driver leaves alone stays as it was.
        x.second = out;
        x.secondLength = size_t(outBytes);
        if (!x.firstLength && x.secondLength) {
            x.first = x.second;
            x.firstLength = x.secondLength;
            x.second = nullptr;
            x.secondLength = 0;
        }
        x.into = out;
        x.intoCapacity = size_t(outBytes);
        if (!Call(&x))
            return FALSE;
        if (returned)
            *returned = x.reply.returned;
        return BOOL(x.reply.result != 0);
    }

    // XXX_Close's result. A call still waiting on another thread is cut off first.
    BOOL Close() override {
        if (!lock_.try_lock()) {
            shutdown(fd_, SHUT_RDWR);
            lock_.lock();
        }
        std::lock_guard guard(lock_, std::adopt_lock);
        if (broken_) {
            SetLastError(NO_ERROR);
            return TRUE;
        }
        Exchange x;
        x.request.op = kOpClose;
        x.request.lastError = GetLastError();
        BOOL result = TRUE;
        if (Transact(fd_, &x)) {
            SetLastError(x.reply.lastError);
            result = BOOL(x.reply.result != 0);
        }
        broken_ = true;
        return result;
    }

private:
    static RequestHeader ControlRequest(DWORD code, const void *in, DWORD inLength, const void *out,
                                        DWORD outLength, const DWORD *returned, uint32_t flags) {
        RequestHeader request{kRequestMagic, kOpIoControl, 0,         flags,
                              code,          inLength,     outLength, returned ? *returned : 0};
        request.flags |= (in ? uint32_t(kHasIn) : 0u) | (out ? uint32_t(kHasOut) : 0u) |
                         (returned ? uint32_t(kHasReturned) : 0u);
        return request;
    }

    // Buffers too large for one packet: the in bytes and then the caller's out bytes go
    // ahead in pieces, the call follows, and the out bytes come back in pieces; the handle's
    // connection carries nothing else meanwhile.
    BOOL StagedIoControl(DWORD code, const void *in, DWORD inLength, void *out, DWORD outLength,
                         DWORD *returned) {
        const uint32_t inBytes = in ? inLength : 0, outBytes = out ? outLength : 0;
        if (uint64_t(inBytes) + outBytes > kMaxControlBytes) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        const uint32_t total = inBytes + outBytes;
        std::lock_guard guard(lock_);
        struct Part {
            const BYTE *bytes;
            uint32_t length, at;
        } parts[] = {{static_cast<const BYTE *>(in), inBytes, 0},
                     {static_cast<const BYTE *>(out), outBytes, inBytes}};
        for (const Part &part : parts)
            for (uint32_t done = 0; done < part.length;) {
                Exchange x;
                x.request.op = kOpStage;
                x.request.a = part.at + done;
                x.request.b = total;
                x.first = part.bytes + done;
                x.firstLength = std::min(part.length - done, kMaxPayload);
                if (!CallLocked(&x) || x.reply.result == 0)
                    return FALSE;
                done += uint32_t(x.firstLength);
            }
        Exchange x;
        x.request = ControlRequest(code, in, inLength, out, outLength, returned, kStaged);
        x.into = out;
        x.intoCapacity = std::min(outBytes, kMaxPayload);
        if (!CallLocked(&x))
            return FALSE;
        if (x.intoLength != x.intoCapacity) {
            broken_ = true; // a reply that does not add up
            SetLastError(ERROR_DEV_NOT_EXIST);
            return FALSE;
        }
        const DWORD error = GetLastError();
        for (uint32_t done = uint32_t(x.intoLength); done < outBytes;) {
            Exchange fetch;
            fetch.request.op = kOpFetch;
            fetch.request.a = done;
            fetch.request.b = std::min(outBytes - done, kMaxPayload);
            fetch.into = static_cast<BYTE *>(out) + done;
            fetch.intoCapacity = fetch.request.b;
            if (!CallLocked(&fetch) || fetch.intoLength != fetch.intoCapacity) {
                broken_ = true;
                SetLastError(ERROR_DEV_NOT_EXIST);
                return FALSE;
            }
            done += fetch.request.b;
        }
        SetLastError(error);
        if (returned)
            *returned = x.reply.returned;
        return BOOL(x.reply.result != 0);
    }

    // Sends one request on this handle's connection. False with the last error set when the
    // link is gone (ERROR_DEV_NOT_EXIST) or the device was deactivated under the handle.
    bool Call(Exchange *x) {
        std::lock_guard guard(lock_);
        return CallLocked(x);
    }
    bool CallLocked(Exchange *x) {
        drained_ = false; // any other call may change what the handle has waiting
        if (broken_) {
            SetLastError(ERROR_DEV_NOT_EXIST);
            return false;
        }
        x->request.lastError = GetLastError();
        if (!Transact(fd_, x)) {
            broken_ = true;
            SetLastError(ERROR_DEV_NOT_EXIST);
            return false;
        }
        if (x->receivedFd >= 0)
            close(x->receivedFd);
        SetLastError(x->reply.lastError);
        return x->reply.status == kStatusOk;
    }

    bool StartWatcher() {
        writeEvent_ = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); // bytes may wait already
        readyEpoll_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event onWrite{EPOLLIN, {}}, onHangUp{EPOLLIN | EPOLLRDHUP, {}};
        bool ok = writeEvent_ >= 0 && readyEpoll_ >= 0 &&
                  epoll_ctl(readyEpoll_, EPOLL_CTL_ADD, writeEvent_, &onWrite) == 0 &&
                  epoll_ctl(readyEpoll_, EPOLL_CTL_ADD, fd_, &onHangUp) == 0;
        if (ok) {
            try {
                watcher_ = std::thread([this] { Watch(); });
            } catch (...) {
                ok = false;
            }
        }
        if (!ok) {
            for (int *fd : {&writeEvent_, &readyEpoll_}) {
                if (*fd >= 0)
                    close(*fd);
                *fd = -1;
            }
        }
        return ok;
    }

    void Watch() {
        const uint32_t *word = WriteCountFutexWord(shared_);
        uint32_t seen = __atomic_load_n(word, __ATOMIC_ACQUIRE);
        while (!stopWatch_.load()) {
            syscall(SYS_futex, word, FUTEX_WAIT, seen, nullptr, nullptr, 0);
            const uint32_t now = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            if (now != seen) {
                seen = now;
                const uint64_t one = 1;
                (void)!write(writeEvent_, &one, sizeof one);
            }
        }
    }

    // Caller holds lock_, after a read that took everything: the event is cleared, and set
    // again when a write came after the read began (its bytes may be unread).
    void ResetWriteEvent() {
        if (writeEvent_ < 0)
            return;
        uint64_t count;
        (void)!read(writeEvent_, &count, sizeof count);
        if (WriteCount() != drainedAt_) {
            const uint64_t one = 1;
            (void)!write(writeEvent_, &one, sizeof one);
        }
    }

    // Loads from the read-only mapping (an atomic_ref would want it writable).
    uint64_t WriteCount() const { return __atomic_load_n(&shared_->writes, __ATOMIC_ACQUIRE); }
    // The device went, or the daemon: the round trip reports it as it always did.
    bool Gone() const {
        if (__atomic_load_n(&shared_->gone, __ATOMIC_ACQUIRE))
            return true;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) != 0;
    }

    int fd_;
    std::mutex lock_;
    bool broken_ = false;
    const SharedWriteCount *shared_ = nullptr;
    bool drained_ = false;   // the last read came back with fewer bytes than asked
    uint64_t drainedAt_ = 0; // the write count before that read
    int writeEvent_ = -1;    // set per write on a shared-count device, made on demand
    int readyEpoll_ = -1;    // writeEvent_ and fd_: the ReadinessDescriptor
    std::thread watcher_;    // sleeps on the write count's futex, sets writeEvent_
    std::atomic<bool> stopWatch_{false};
};

std::shared_ptr<HandleObject> OpenDeviceName(const WCHAR *name, DWORD access, DWORD shareMode,
                                             DWORD *error) {
    int fd = Connect(true, error);
    if (fd < 0)
        return nullptr;
    Exchange x;
    x.request.op = kOpOpen;
    x.request.a = access;
    x.request.b = shareMode;
    x.first = name;
    x.firstLength = wcslen(name) * sizeof(WCHAR);
    if (!Transact(fd, &x)) {
        close(fd);
        *error = ERROR_DEV_NOT_EXIST;
        return nullptr;
    }
    if (x.reply.result == 0) {
        if (x.receivedFd >= 0)
            close(x.receivedFd);
        close(fd);
        *error = x.reply.lastError ? x.reply.lastError : ERROR_GEN_FAILURE;
        return nullptr;
    }
    return std::make_shared<DeviceHandle>(fd, x.receivedFd);
}

const bool openerRegistered = (SetDeviceOpener(&OpenDeviceName), true);

bool NameFits(LPCWSTR text) { return text && *text && wcslen(text) <= kMaxNameChars; }

} // namespace

} // namespace platform::devmgr

using namespace platform::devmgr;

extern "C" {

PLATFORM_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
                                  DWORD outLength, LPDWORD returned, LPOVERLAPPED overlapped) {
    std::shared_ptr<platform::HandleObject> object = platform::LookupHandle(device);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (overlapped) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return object->IoControl(code, in, inLength, out, outLength, returned);
}

PLATFORM_API HANDLE ActivateDeviceEx(LPCWSTR registryPath, LPCVOID registers, DWORD count,
                                     LPVOID busContext) {
    // The bus context is a pointer into the caller's memory: it means nothing in the daemon.
    if (!NameFits(registryPath)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Exchange x;
    x.request.op = kOpActivate;
    x.first = registryPath;
    x.firstLength = wcslen(registryPath) * sizeof(WCHAR);
    if (!ControlCall(true, &x))
        return nullptr;
    return reinterpret_cast<HANDLE>(uintptr_t(x.reply.result));
}

PLATFORM_API HANDLE ActivateDevice(LPCWSTR registryPath, DWORD context) {
    return ActivateDeviceEx(registryPath, nullptr, 0, nullptr);
}

PLATFORM_API BOOL DeactivateDevice(HANDLE device) {
    uint32_t id = 0;
    if (!DeviceIdOf(reinterpret_cast<uintptr_t>(device), &id)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Exchange x;
    x.request.op = kOpDeactivate;
    x.request.a = uint32_t(reinterpret_cast<uintptr_t>(device));
    if (!ControlCall(true, &x))
        return FALSE;
    return BOOL(x.reply.result != 0);
}

PLATFORM_API HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR dll, DWORD context) {
    if (!NameFits(prefix) || !NameFits(dll)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring text = std::wstring(prefix) + L'\0' + dll;
    Exchange x;
    x.request.op = kOpRegister;
    x.request.a = index;
    x.request.b = context;
    x.first = text.data();
    x.firstLength = text.size() * sizeof(WCHAR);
    if (!ControlCall(true, &x))
        return nullptr;
    return reinterpret_cast<HANDLE>(uintptr_t(x.reply.result));
}

PLATFORM_API BOOL DeregisterDevice(HANDLE device) { return DeactivateDevice(device); }

} // extern "C"
