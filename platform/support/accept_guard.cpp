/*
 * Wraps accept4 so that running out of descriptors doesn't stall a poll loop. Accept spends
 * reserve_ only on EMFILE or ENFILE, then tries to refill it through Reserve. When no connection
 * could be taken off the queue it sets a deadline, which BackoffMs turns into a wait for the
 * caller.
 */
#include "support/accept_guard.h"

#include "support/clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace support {

namespace {

constexpr int kBackoffMs = 100;

} // namespace

AcceptGuard::AcceptGuard(std::function<void(const std::string &line)> log) : log_(std::move(log)) {
    Reserve();
}

AcceptGuard::~AcceptGuard() {
    if (reserve_ >= 0)
        close(reserve_);
}

void AcceptGuard::Reserve() {
    // A failed open leaves reserve_ negative, so the next call tries again.
    if (reserve_ < 0)
        reserve_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

int AcceptGuard::Accept(int listener, sockaddr *peer, socklen_t *length, int flags) {
    int fd = accept4(listener, peer, length, flags);
    if (fd >= 0) {
        if (atLimit_) {
            atLimit_ = false;
            log_("accepting connections again (" + std::to_string(refused_) +
                 " refused at the descriptor limit so far)");
        }
        Reserve(); // taken again as soon as a descriptor is free
        return fd;
    }
    if (errno != EMFILE && errno != ENFILE)
        return -1;
    // Saved because the calls below may overwrite errno before it is logged.
    const int limitError = errno;
    bool taken = false;
    if (reserve_ >= 0) {
        close(reserve_);
        reserve_ = -1;
        int refusedFd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (refusedFd >= 0) {
            close(refusedFd);
            taken = true;
        }
        Reserve();
    }
    ++refused_;
    // Set at 5000 ms, the deadline is 5100: BackoffMs gives 70 at 5030 and 0 from 5100.
    if (!taken)
        backoffUntilMs_ = MonotonicMs() + kBackoffMs;
    if (!atLimit_) {
        atLimit_ = true;
        log_(std::string("descriptor limit reached (") + strerror(limitError) +
             "): refusing new connections, serving the ones there are");
    }
    // Set last, after log_ and the other calls; ENFILE is reported as EMFILE too.
    errno = EMFILE;
    return -1;
}

int AcceptGuard::BackoffMs() {
    if (backoffUntilMs_ == 0)
        return 0;
    int64_t left = backoffUntilMs_ - MonotonicMs();
    if (left <= 0) {
        backoffUntilMs_ = 0;
        return 0;
    }
    return int(left);
}

} // namespace support
