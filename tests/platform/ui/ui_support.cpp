/*
 * Runs window code under a real-time limit and lets tests act from inside a running loop. Timer
 * messages reach Tick only while some loop dispatches them, so Repeat makes progress only under
 * PumpUntil or a modal loop.
 */
#include "ui_support.h"

#include <platform/timing.h>
#include <platform/ui/app.h>
#include <platform/ui/messages.h>

#include <chrono>
#include <map>

namespace uitest {

void StartUi() { platform::ui::EnsureApplication(); }

bool PumpUntil(const std::function<bool()> &done, int maxMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Asks again, so a condition met by the last messages counts even past the deadline.
    return done();
}

namespace {
// The context is the address of OnModal's f_, which must therefore stay in place while installed.
void Call(const AutomationEvent *event, void *context) {
    (*static_cast<std::function<void(const AutomationEvent &)> *>(context))(*event);
}

struct Repeater {
    std::function<bool()> f;
    std::function<void()> onTimeout;
    std::chrono::steady_clock::time_point deadline;
};
std::map<UINT_PTR, Repeater> repeaters;

void Tick(HWND, UINT, UINT_PTR id, DWORD) {
    auto it = repeaters.find(id);
    if (it == repeaters.end())
        return;
    // Works on a copy because f may run a nested loop whose Tick erases this entry; the erase
    // below goes by id for the same reason.
    Repeater r = it->second;
    bool finished = r.f();
    if (!finished && std::chrono::steady_clock::now() > r.deadline) {
        finished = true;
        r.onTimeout();
    }
    if (finished) {
        KillTimer(nullptr, id);
        repeaters.erase(id);
    }
}
} // namespace

OnModal::OnModal(std::function<void(const AutomationEvent &)> f) : f_(std::move(f)) {
    AutomationSetCallback(&Call, &f_);
}

OnModal::~OnModal() { AutomationSetCallback(nullptr, nullptr); }

void Repeat(const std::function<bool()> &f, const std::function<void()> &onTimeout, int maxMs) {
    UINT_PTR id = SetTimer(nullptr, 0, 10, &Tick);
    repeaters[id] =
        Repeater{f, onTimeout, std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs)};
}

} // namespace uitest
