/*
 * Carries a signal through a pipe to a watcher thread, which posts WM_CLOSE or leaves a pending
 * mark for SetTarget to deliver. The mutex guards the target, the mark and the count. Start and
 * Stop change the pipe and the thread without it, so they must not overlap.
 */
#include "ui/close_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Write end of the pipe of the running CloseSignals (one per process), -1 when none.
volatile sig_atomic_t signalPipe = -1;

constexpr char kSignalByte = 's';
constexpr char kStopByte = 'q';

void OnSignal(int) {
    // write may change errno, which the interrupted code could be about to read.
    int saved = errno;
    int fd = signalPipe;
    if (fd >= 0) {
        char byte = kSignalByte;
        ssize_t written = write(fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

CloseSignals::~CloseSignals() { Stop(); }

bool CloseSignals::Start() {
    if (watcher_.joinable())
        return true;
    if (pipe2(pipe_, O_CLOEXEC) != 0)
        return false;
    // A full pipe must make the handler's write fail at once, not block the interrupted thread.
    fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    try {
        watcher_ = std::thread(&CloseSignals::Watch, this);
    } catch (...) {
        close(pipe_[0]);
        close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
        return false;
    }
    signalPipe = pipe_[1];
    SetHandler(OnSignal);
    return true;
}

void CloseSignals::SetTarget(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = window;
    // The mark is one bool, so three early signals count as 3 but give one WM_CLOSE. It stays set
    // if the post fails.
    if (target_ && pending_ && PostMessageW(target_, WM_CLOSE, 0, 0))
        pending_ = false;
}

void CloseSignals::Stop() {
    if (!watcher_.joinable())
        return;
    // Handlers go before the pipe is closed; a later signal must not write to a descriptor number
    // that may be reused.
    SetHandler(SIG_DFL);
    signalPipe = -1;
    char byte = kStopByte;
    while (write(pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    close(pipe_[0]);
    close(pipe_[1]);
    pipe_[0] = pipe_[1] = -1;
}

int CloseSignals::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

void CloseSignals::Watch() {
    for (;;) {
        char byte = 0;
        ssize_t n = read(pipe_[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || byte == kStopByte)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        // Without a live window the close waits for the next one.
        if (!target_ || !PostMessageW(target_, WM_CLOSE, 0, 0))
            pending_ = true;
    }
}
