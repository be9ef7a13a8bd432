/*
 * Gives a simulator's main loop its stop flag, its byte log and a bounded write. Signal handlers
 * only set the flag; StopRequested and WriteUntil read it, so the process ends by its own control
 * flow.
 */
#include "tools/sim_common/sim_runtime.h"
#include "platform/support/clock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace simcommon {

namespace {
volatile sig_atomic_t stopRequested = 0;
void OnStopSignal(int) { stopRequested = 1; }
} // namespace

void InstallStopSignals() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // Ignoring SIGPIPE makes a write to a closed pipe fail with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return stopRequested != 0; }

ByteLog::~ByteLog() {
    if (file_)
        fclose(file_);
}

bool ByteLog::Open(const std::string &path, std::string *error) {
    file_ = fopen(path.c_str(), "wb");
    if (!file_) {
        *error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    return true;
}

void ByteLog::Append(const void *data, size_t length) {
    if (!file_ || length == 0)
        return;
    fwrite(data, 1, length, file_);
    fflush(file_);
}

size_t WriteUntil(int fd, const char *data, size_t length, int64_t deadlineMs) {
    size_t done = 0;
    while (done < length && !StopRequested()) {
        ssize_t n = write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // These errors mean no room yet or an interrupted call, and are retried; others end the
        // write with a partial count.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        int64_t left = deadlineMs - support::MonotonicMs();
        if (left <= 0)
            break;
        struct pollfd p {
            fd, POLLOUT, 0
        };
        // Waits at most 100 ms at a time, so a stop request arriving just before poll is still
        // noticed soon.
        poll(&p, 1, left > 100 ? 100 : static_cast<int>(left));
    }
    return done;
}

} // namespace simcommon
