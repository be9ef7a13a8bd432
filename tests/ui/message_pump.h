// The message loop a UI test runs while it waits. PumpPending dispatches what is queued now
// (Qt's pending events first), without waiting, and stops at a WM_QUIT, which it takes and
// reports; PumpUntil pumps until done() holds, real time only as a generous upper bound.
#pragma once

#include <platform/ui/messages.h>

#include <chrono>
#include <functional>
#include <thread>

namespace uitest {

inline bool PumpPending(bool *quit = nullptr) {
    MSG msg;
    for (int i = 0; i < 1000 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
        if (msg.message == WM_QUIT) {
            if (quit)
                *quit = true;
            return true;
        }
        DispatchMessageW(&msg);
    }
    return false;
}

inline bool PumpUntil(const std::function<bool()> &done, int boundMs = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        PumpPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace uitest
