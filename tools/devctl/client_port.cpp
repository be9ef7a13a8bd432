/*
 * Opens a port through the platform layer and wraps its handle so that a bridge can sleep on a
 * descriptor until there is something to read. The waiter's callback raises an eventfd, and the
 * read that empties the port lowers it and arms the waiter again. The opener remembers its first
 * success, which changes how later opens treat a stopped device manager.
 */
#include "client_port.h"
#include "text.h"

#include <platform/comm.h>
#include <platform/device_manager.h>
#include <platform/devices.h>
#include <platform/files.h>
#include <platform/wake.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>

#include <string>

namespace {

// Sleeps until the port has bytes: a waiter of the layer (on the daemon's write count of a
// virtual port, on the tty of a host port) sets ready_, and a read that takes everything
// clears it and arms the waiter again.
class ClientPort : public bridges::BridgePort {
public:
    explicit ClientPort(HANDLE handle) : handle_(handle) {
        ready_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (ready_ >= 0)
            wake_ = PlatformWakeOnHandle(handle_, Woken, this);
    }
    // The waiter goes first, because its callback writes to ready_ and it watches handle_.
    ~ClientPort() override {
        PlatformWakeClose(wake_);
        if (ready_ >= 0)
            close(ready_);
        CloseHandle(handle_);
    }
    long Read(void *buffer, size_t size) override {
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, DWORD(size), &got, nullptr))
            return -1;
        // A full buffer may mean more is waiting, so the descriptor stays readable: 512 of 512
        // bytes leaves it set, 100 of 512 clears it. Clearing comes before arming, or a wake in
        // between would be lost.
        if (wake_ && got < size) {
            uint64_t count;
            (void)!read(ready_, &count, sizeof count);
            PlatformWakeRearm(wake_);
        }
        return long(got);
    }
    // Without a waiter there is nothing to sleep on, and the caller gets -1.
    int ReadyDescriptor() const override { return wake_ ? ready_ : -1; }
    bool Write(const void *bytes, size_t count) override {
        DWORD put = 0;
        return WriteFile(handle_, bytes, DWORD(count), &put, nullptr) != FALSE;
    }

private:
    static void Woken(void *context) {
        const uint64_t one = 1;
        (void)!write(static_cast<ClientPort *>(context)->ready_, &one, sizeof one);
    }

    HANDLE handle_;
    int ready_ = -1;
    PlatformWake *wake_ = nullptr;
};

} // namespace

std::unique_ptr<bridges::BridgePort> ClientPortOpener::Open(std::string *error) {
    if (opened_ && !PlatformDeviceManagerStatus(nullptr)) {
        *error = ErrorText(ERROR_SERVICE_NOT_ACTIVE);
        return nullptr;
    }
    HANDLE handle = CreateFileW(port_.c_str(), access_, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = ErrorText(GetLastError());
        return nullptr;
    }
    // Set only on success, so a failed first open may still start the device manager next time.
    opened_ = true;
    if (immediateReads_) {
        // This combination makes ReadFile return at once with the bytes already received, even
        // none.
        COMMTIMEOUTS timeouts{MAXDWORD, 0, 0, 0, 0};
        SetCommTimeouts(handle, &timeouts);
    }
    return std::make_unique<ClientPort>(handle);
}

void RaiseDescriptorLimit() {
    rlimit limit;
    // Raises the soft limit to the hard one, which needs no privilege.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int StopSignalFd() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Blocking must precede signalfd, or the default action would end the process. Threads started
    // earlier keep their own mask, so call this before creating any.
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}
