// SetTimer / KillTimer on Qt timers. A tick calls the window's procedure with WM_TIMER
// (or the callback) directly from whichever loop runs: the application's, a dialog's, a
// popup's or a PeekMessageW pump. Qt does not re-enter a timer whose tick is still being
// handled, so a handler that runs a nested loop is not called again by its own timer.
#include "ui_internal.h"

#include <platform/timing.h>
#include <platform/ui/app.h>

#include <QTimer>

#include <map>
#include <utility>

namespace platform::ui {
namespace {

struct TimerEntry {
    QTimer *timer;
    TIMERPROC proc;
};
std::map<std::pair<HWND, UINT_PTR>, TimerEntry> timers;
UINT_PTR nextThreadTimer = 0x7000;

void Drop(std::map<std::pair<HWND, UINT_PTR>, TimerEntry>::iterator it) {
    it->second.timer->stop();
    it->second.timer->deleteLater();
    timers.erase(it);
}

void Tick(HWND hwnd, UINT_PTR id) {
    auto it = timers.find({hwnd, id});
    if (it == timers.end())
        return;
    TIMERPROC proc = it->second.proc;
    if (hwnd && !FindWindowRecord(hwnd)) {
        Drop(it);
        return;
    }
    if (proc)
        proc(hwnd, WM_TIMER, id, GetTickCount());
    else
        CallWindow(hwnd, WM_TIMER, (WPARAM)id, 0);
}

} // namespace

void KillWindowTimers(HWND hwnd) {
    for (auto it = timers.begin(); it != timers.end();) {
        auto next = std::next(it);
        if (it->first.first == hwnd)
            Drop(it);
        it = next;
    }
}

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (hwnd && !CheckWindow(hwnd))
        return 0;
    if (!hwnd && !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    if (!hwnd)
        id = ++nextThreadTimer;
    auto it = timers.find({hwnd, id});
    if (it != timers.end()) {
        it->second.proc = proc;
        it->second.timer->start((int)(elapse ? elapse : 1));
        return hwnd ? id : it->first.second;
    }
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [hwnd, id] { Tick(hwnd, id); });
    timers[{hwnd, id}] = TimerEntry{timer, proc};
    timer->start((int)(elapse ? (elapse > 0x7FFFFFFF ? 0x7FFFFFFF : elapse) : 1));
    return id;
}

PLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    auto it = timers.find({hwnd, id});
    if (it == timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Drop(it);
    return TRUE;
}

} // extern "C"
