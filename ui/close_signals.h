// SIGTERM and SIGINT as the close box: each one becomes a WM_CLOSE posted to the main
// window, so the program ends the way a tap on the close box ends it (not guarded: the
// frame is destroyed, the loop ends, the engine shuts down and the driver is deactivated).
//
// The signal handler only writes one byte into a pipe (all it may safely do); a watcher
// thread reads the pipe and posts the message, which the user-interface thread then
// handles like any other. A signal that arrives before the main window exists is kept and
// delivered as soon as the window is named.
#pragma once

#include <platform/ui/messages.h>

#include <mutex>
#include <thread>

class CloseSignals {
public:
    CloseSignals() = default;
    ~CloseSignals(); // Stop()
    CloseSignals(const CloseSignals &) = delete;
    CloseSignals &operator=(const CloseSignals &) = delete;

    // Installs the handlers and starts the watcher. False when the pipe or the thread
    // cannot be made (the signals then keep their default action).
    bool Start();
    // The window that receives WM_CLOSE from now on (nullptr: none, keep signals pending).
    void SetTarget(HWND window);
    // Restores the default actions and ends the watcher.
    void Stop();

    // Signals seen so far (for tests).
    int Count() const;

private:
    void Watch();

    mutable std::mutex mutex_;
    HWND target_ = nullptr;
    bool pending_ = false;
    int count_ = 0;
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
};
