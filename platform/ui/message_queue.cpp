// The posted-message queue on top of Qt's event loop.
//
// Posted messages wait in one queue (any thread may post). Each post sends a small "kick"
// event to an object of the UI thread, and every kick delivers at most one message, so
// whatever loop runs the Qt events (the application's loop, a dialog's QDialog::exec, a
// popup's QMenu::exec, or a PeekMessageW pump) delivers them in order, and a handler that
// opens another modal loop does not hold up the messages posted meanwhile. PeekMessageW and
// GetMessageW take messages out of the same queue.
//
// WM_QUIT is a state, not a queue entry: PostQuitMessage marks it pending and ends the
// application's loop; a PeekMessageW pump is told about it once (so a pump that dispatches
// until the queue is empty cannot spin on it) while the application's loop still ends.
// Until the application's loop or a pump has taken it, the quit is in flight: every modal
// loop then ends (dialogs, message boxes, file dialogs, popups, however deeply nested) and
// none starts, as a modal loop that meets the quit message ends and leaves it for the loops
// further out. A pump that takes it and wants the loops outside it to end posts it again.
#include "ui_internal.h"

#include <platform/timing.h>
#include <platform/ui/app.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>

namespace platform::ui {
namespace {

std::mutex queueMutex;
std::deque<MSG> queue;
std::atomic<bool> quitPending{false};
std::atomic<bool> quitReported{false};
std::atomic<int> quitCode{0};
QEventLoop *mainLoop = nullptr;

const QEvent::Type kKickEvent = static_cast<QEvent::Type>(QEvent::User + 0x5A1);

void DeliverOne();

class Kicker : public QObject {
public:
    bool event(QEvent *e) override {
        if (e->type() != kKickEvent)
            return QObject::event(e);
        if (QuitInFlight()) {
            if (mainLoop)
                mainLoop->exit(0);
            EndModalLoops();
        }
        DeliverOne();
        return true;
    }
};

QPointer<Kicker> kicker;
std::mutex kickerMutex;

void Kick() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    {
        std::lock_guard<std::mutex> lock(kickerMutex);
        if (!kicker) {
            kicker = new Kicker;
            kicker->moveToThread(app->thread());
        }
    }
    QCoreApplication::postEvent(kicker.data(), new QEvent(kKickEvent));
}

bool Matches(const MSG &m, HWND hwnd, UINT first, UINT last) {
    if (hwnd && m.hwnd != hwnd)
        return false;
    if (first == 0 && last == 0)
        return true;
    return m.message >= first && m.message <= last;
}

bool Take(MSG *out, HWND hwnd, UINT first, UINT last, bool remove) {
    std::lock_guard<std::mutex> lock(queueMutex);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!Matches(*it, hwnd, first, last))
            continue;
        *out = *it;
        if (remove)
            queue.erase(it);
        return true;
    }
    return false;
}

void DeliverOne() {
    MSG msg;
    if (Take(&msg, nullptr, 0, 0, true))
        DispatchMessageW(&msg);
}

bool QuitForPeek(MSG *msg, bool remove) {
    if (!quitPending || quitReported)
        return false;
    if (remove)
        quitReported = true;
    *msg = MSG{nullptr, WM_QUIT, (WPARAM)quitCode.load(), 0, GetTickCount(), {0, 0}};
    return true;
}

} // namespace

void RunMessageLoop() {
    if (!EnsureApplication())
        return;
    while (!quitPending) {
        QEventLoop loop;
        mainLoop = &loop;
        if (!quitPending)
            loop.exec();
        mainLoop = nullptr;
    }
    // The application's loop has taken the quit: windows opened from here on (by the exit
    // step) run as usual.
    quitReported = true;
}

bool QuitPending() { return quitPending; }
bool QuitInFlight() { return quitPending && !quitReported; }
int QuitCode() { return quitCode; }

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the UI thread may look at the window table; other threads post blind.
    QCoreApplication *app = QCoreApplication::instance();
    bool uiThread = !app || QThread::currentThread() == app->thread();
    if (hwnd && uiThread && !FindWindowRecord(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
    }
    Kick();
    return TRUE;
}

PLATFORM_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindow(hwnd, message, wParam, lParam);
}

PLATFORM_API BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool removeIt = (remove & PM_REMOVE) != 0;
    if (Take(msg, hwnd, first, last, removeIt))
        return TRUE;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (Take(msg, hwnd, first, last, removeIt))
        return TRUE;
    return QuitForPeek(msg, removeIt) ? TRUE : FALSE;
}

PLATFORM_API BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    for (;;) {
        if (Take(msg, hwnd, first, last, true))
            return msg->message != WM_QUIT;
        if (QuitForPeek(msg, true))
            return FALSE;
        if (!QCoreApplication::instance()) {
            SetLastError(ERROR_INVALID_FUNCTION);
            return -1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

PLATFORM_API BOOL TranslateMessage(const MSG *msg) { return FALSE; }

PLATFORM_API LRESULT DispatchMessageW(const MSG *msg) {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, (UINT_PTR)msg->wParam, GetTickCount());
        return 0;
    }
    if (!msg->hwnd)
        return 0;
    return CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

PLATFORM_API void PostQuitMessage(int exitCode) {
    quitCode = exitCode;
    quitReported = false;
    quitPending = true;
    Kick();
}

PLATFORM_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord *record = FindWindowRecord(hwnd);
    if (!record)
        return 0;
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE)
            return SendMessageW(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_SETTEXT:
        record->widget->setWindowTitle(FromWide(reinterpret_cast<LPCWSTR>(lParam)));
        return TRUE;
    case WM_GETTEXT:
        return CopyToWide(record->widget->windowTitle(), reinterpret_cast<LPWSTR>(lParam),
                          (int)wParam);
    case WM_GETTEXTLENGTH:
        return record->widget->windowTitle().toStdWString().size();
    case WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

} // extern "C"
