// Waking on data: one thread per waiter, in epoll_wait on the descriptor and an eventfd that
// ends it. The descriptor is the waiter's own (a new readiness descriptor of the handle, or a
// duplicate of the socket), so it stays valid for the thread however the caller orders its
// closing.
#include "core/handles.h"
#include "support/eintr.h"

#include <platform/wake.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <thread>

struct PlatformWake {
    int fd = -1;
    int stop = -1;
    int set = -1; // epoll: fd one-shot, stop
    PLATFORM_WAKE_CALLBACK callback = nullptr;
    void *context = nullptr;
    std::mutex lock;
    bool ready = false;  // bytes seen since the last rearm
    bool broken = false; // the descriptor can be waited on no more
    bool ending = false;
    std::thread thread;

    // The descriptor is watched one-shot: once it has reported bytes the thread goes back to
    // waiting at once, and the rearm (on the caller's thread) only re-enables it, so the
    // thread wakes once per burst rather than also for every rearm.
    bool Arm(int op) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.fd = fd;
        return epoll_ctl(set, op, fd, &event) == 0;
    }

    void Run() {
        for (;;) {
            epoll_event events[2];
            int n = support::RetryOnEintr([&] { return epoll_wait(set, events, 2, -1); });
            if (n < 0)
                return;
            bool bytes = false, gone = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == stop)
                    return;
                bytes = true;
                // A tty that hung up reports EPOLLIN as well, though it will never have bytes.
                gone = gone || (events[i].events & (EPOLLHUP | EPOLLERR));
            }
            if (!bytes)
                continue;
            {
                std::lock_guard hold(lock);
                if (ending)
                    return;
                ready = true;
                broken = gone;
                if (gone) {
                    // A tty that hung up: its copy goes at once, so that it does not keep the
                    // device's old tty alive for the driver's next open.
                    epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    fd = -1;
                }
            }
            callback(context);
            if (gone)
                return;
        }
    }
};

namespace {

void Release(PlatformWake *wake) {
    for (int fd : {wake->fd, wake->stop, wake->set})
        if (fd >= 0)
            close(fd);
    delete wake;
}

// Takes over fd (closed on failure).
PlatformWake *Start(int fd, PLATFORM_WAKE_CALLBACK callback, void *context) {
    if (fd < 0)
        return nullptr;
    PlatformWake *wake = callback ? new (std::nothrow) PlatformWake : nullptr;
    if (!wake) {
        close(fd);
        return nullptr;
    }
    wake->fd = fd;
    wake->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake->set = epoll_create1(EPOLL_CLOEXEC);
    wake->callback = callback;
    wake->context = context;
    epoll_event stopEvent{};
    stopEvent.events = EPOLLIN;
    stopEvent.data.fd = wake->stop;
    if (wake->fd >= 0 && wake->stop >= 0 && wake->set >= 0 &&
        epoll_ctl(wake->set, EPOLL_CTL_ADD, wake->stop, &stopEvent) == 0 &&
        wake->Arm(EPOLL_CTL_ADD)) {
        try {
            wake->thread = std::thread([wake] { wake->Run(); });
            return wake;
        } catch (...) {
        }
    }
    Release(wake);
    return nullptr;
}

} // namespace

extern "C" {

PLATFORM_API PlatformWake *PlatformWakeOnHandle(HANDLE handle, PLATFORM_WAKE_CALLBACK callback,
                                                void *context) {
    std::shared_ptr<platform::HandleObject> object = platform::LookupHandle(handle);
    return object && callback ? Start(object->TakeReadinessDescriptor(), callback, context)
                              : nullptr;
}

PLATFORM_API PlatformWake *PlatformWakeOnSocket(SOCKET socket, PLATFORM_WAKE_CALLBACK callback,
                                                void *context) {
    return socket == INVALID_SOCKET || !callback
               ? nullptr
               : Start(fcntl(int(socket), F_DUPFD_CLOEXEC, 0), callback, context);
}

PLATFORM_API BOOL PlatformWakeReady(PlatformWake *wake) {
    if (!wake)
        return TRUE;
    std::lock_guard hold(wake->lock);
    return wake->ready || wake->broken;
}

PLATFORM_API BOOL PlatformWakeWaiting(PlatformWake *wake) {
    if (!wake)
        return FALSE;
    std::lock_guard hold(wake->lock);
    return !wake->broken;
}

PLATFORM_API void PlatformWakeRearm(PlatformWake *wake) {
    if (!wake)
        return;
    std::lock_guard hold(wake->lock);
    if (wake->broken || wake->ending)
        return;
    wake->ready = false;
    if (!wake->Arm(EPOLL_CTL_MOD))
        wake->broken = true; // cannot wait again: read on every poll
}

PLATFORM_API void PlatformWakeClose(PlatformWake *wake) {
    if (!wake)
        return;
    {
        std::lock_guard hold(wake->lock);
        wake->ending = true;
    }
    uint64_t one = 1;
    (void)!write(wake->stop, &one, sizeof one);
    if (wake->thread.joinable())
        wake->thread.join();
    Release(wake);
}

} // extern "C"
