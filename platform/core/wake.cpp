// Waking on data: one thread per waiter, in poll on the descriptor and an eventfd that ends
// it. The descriptor is a duplicate of the handle's readiness descriptor or of the socket, so
// it stays valid for the thread however the caller orders its closing.
#include "core/handles.h"

#include <platform/wake.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct PlatformWake {
    int fd = -1;
    int stop = -1;
    PLATFORM_WAKE_CALLBACK callback = nullptr;
    void *context = nullptr;
    std::mutex lock;
    std::condition_variable rearmed;
    bool armed = true;   // the thread is to wait for bytes
    bool ready = false;  // bytes seen since the last rearm
    bool broken = false; // the descriptor can be waited on no more
    bool ending = false;
    std::thread thread;

    void Run() {
        for (;;) {
            {
                std::unique_lock hold(lock);
                rearmed.wait(hold, [this] { return armed || ending; });
                if (ending)
                    return;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
            int n;
            do
                n = poll(fds, 2, -1);
            while (n < 0 && errno == EINTR);
            if (n < 0 || (fds[1].revents & POLLIN))
                return;
            // A tty that hung up reports POLLIN as well, though it will never have bytes.
            const bool gone = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
            {
                std::lock_guard hold(lock);
                if (ending)
                    return;
                armed = false;
                ready = true;
                broken = gone;
            }
            callback(context);
            if (gone)
                return;
        }
    }
};

namespace {

PlatformWake *Start(int fd, PLATFORM_WAKE_CALLBACK callback, void *context) {
    if (fd < 0 || !callback)
        return nullptr;
    PlatformWake *wake = new (std::nothrow) PlatformWake;
    if (!wake)
        return nullptr;
    wake->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    wake->stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    wake->callback = callback;
    wake->context = context;
    if (wake->fd >= 0 && wake->stop >= 0) {
        try {
            wake->thread = std::thread([wake] { wake->Run(); });
            return wake;
        } catch (...) {
        }
    }
    if (wake->fd >= 0)
        close(wake->fd);
    if (wake->stop >= 0)
        close(wake->stop);
    delete wake;
    return nullptr;
}

} // namespace

extern "C" {

PLATFORM_API PlatformWake *PlatformWakeOnHandle(HANDLE handle, PLATFORM_WAKE_CALLBACK callback,
                                                void *context) {
    std::shared_ptr<platform::HandleObject> object = platform::LookupHandle(handle);
    return object ? Start(object->ReadinessDescriptor(), callback, context) : nullptr;
}

PLATFORM_API PlatformWake *PlatformWakeOnSocket(SOCKET socket, PLATFORM_WAKE_CALLBACK callback,
                                                void *context) {
    return socket == INVALID_SOCKET ? nullptr : Start(int(socket), callback, context);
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
    if (wake->broken)
        return;
    wake->ready = false;
    wake->armed = true;
    wake->rearmed.notify_one();
}

PLATFORM_API void PlatformWakeClose(PlatformWake *wake) {
    if (!wake)
        return;
    {
        std::lock_guard hold(wake->lock);
        wake->ending = true;
        wake->rearmed.notify_one();
    }
    uint64_t one = 1;
    (void)!write(wake->stop, &one, sizeof one);
    if (wake->thread.joinable())
        wake->thread.join();
    close(wake->fd);
    close(wake->stop);
    delete wake;
}

} // extern "C"
