// The C calls on window handles: showing, destroying, painting requests, geometry, text.
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>

#include <QApplication>
#include <QCursor>

#include <vector>

namespace platform::ui {

namespace {

// Turns the C calls on window handles into work on the Qt widget behind each handle, found through
// the window table. Calls that go through CheckWindow leave ERROR_INVALID_WINDOW_HANDLE for a dead
// handle, while the plain queries on FindWindowRecord just answer FALSE. Position, size,
// visibility and enabled state are read live from the widget; text travels as messages to the
// window's own procedure. Destruction is the one long sequence: gather the descendants, send
// WM_DESTROY, drop the records, then tell the owners.
void CollectDescendants(HWND hwnd, std::vector<HWND> &out) {
    WindowRecord *record = FindWindowRecord(hwnd);
    if (!record)
        return;
    for (QWidget *child : record->widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        HWND h = HandleOfWidget(child);
        if (h) {
            out.push_back(h);
            CollectDescendants(h, out);
        }
    }
}

} // namespace
} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API BOOL IsWindow(HWND hwnd) { return FindWindowRecord(hwnd) ? TRUE : FALSE; }

PLATFORM_API BOOL DestroyWindow(HWND hwnd) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    // A WM_DESTROY handler may delete the widget itself; the QPointer then turns null and the hide
    // below is skipped.
    QPointer<QWidget> widget = record->widget;
    // Handles are kept, not records, because a handler can remove windows while the list is
    // walked. Each parent precedes its descendants: A with children B (holding C) and D gives A,
    // B, C, D.
    std::vector<HWND> windows{hwnd};
    CollectDescendants(hwnd, windows);
    // WM_DESTROY goes to the window first, then to its children.
    for (HWND h : windows)
        CallWindow(h, WM_DESTROY, 0, 0);
    std::vector<CWnd *> owners;
    // Backwards, so that a child's record goes before its parent's.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        WindowRecord *r = FindWindowRecord(*it);
        if (!r)
            continue;
        // Must be read before ForgetWindow, which clears m_hWnd and frees the record. An owner
        // that has meanwhile moved to another handle is left out.
        CWnd *owner = r->owner && r->owner->m_hWnd == *it ? r->owner : nullptr;
        ForgetWindow(*it);
        if (owner)
            owners.push_back(owner);
    }
    if (widget) {
        widget->hide();
        // Deferred to the event loop, since this call may come from inside one of the widget's own
        // event handlers.
        widget->deleteLater();
    }
    // Owners hear last, when no record of the destroyed windows is left: Released can run
    // PostNcDestroy, where an object may delete itself. For the same reason the comparison with
    // m_pMainWnd comes before it.
    for (CWnd *owner : owners) {
        // The main window's end is the application's end, whatever its class does.
        CWinApp *app = AfxGetApp();
        if (app && app->m_pMainWnd == owner) {
            app->m_pMainWnd = nullptr;
            PostQuitMessage(0);
        }
        WindowAccess::Released(owner);
    }
    return TRUE;
}

// The result is the earlier visibility, not success: FALSE can mean that the window was hidden or
// that the handle is dead.
PLATFORM_API BOOL ShowWindow(HWND hwnd, int command) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    QWidget *w = record->widget;
    // isHidden looks at this widget's own state, so a child that was not hidden itself counts as
    // visible even under a hidden parent.
    BOOL wasVisible = !w->isHidden();
    switch (command) {
    case SW_HIDE:
        w->hide();
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
        w->showMinimized();
        break;
    case SW_SHOWMAXIMIZED:
        w->showMaximized();
        break;
    // All remaining commands just show the window. A minimized one returns to normal size;
    // otherwise show() keeps a maximized window maximized.
    default:
        if (w->isMinimized())
            w->showNormal();
        else
            w->show();
        break;
    }
    return wasVisible;
}

// Unlike the WS_VISIBLE bit from GetWindowLongW, this also needs every ancestor to be shown.
PLATFORM_API BOOL IsWindowVisible(HWND hwnd) {
    WindowRecord *record = FindWindowRecord(hwnd);
    return record && record->widget->isVisible();
}

// Asks the top-level window, so a control inside a minimized window answers TRUE too.
PLATFORM_API BOOL IsIconic(HWND hwnd) {
    WindowRecord *record = FindWindowRecord(hwnd);
    return record && record->widget->window()->isMinimized();
}

PLATFORM_API BOOL UpdateWindow(HWND hwnd) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    // repaint() paints before it returns, whereas the update() of InvalidateRect waits for the
    // event loop.
    if (record->widget->isVisible())
        record->widget->repaint();
    return TRUE;
}

// A child handle raises its whole top-level window. TRUE means that the request was made; the
// desktop may still refuse the activation.
PLATFORM_API BOOL SetForegroundWindow(HWND hwnd) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    QWidget *top = record->widget->window();
    top->raise();
    top->activateWindow();
    return TRUE;
}

PLATFORM_API HWND GetForegroundWindow(void) { return HandleOfWidget(QApplication::activeWindow()); }

PLATFORM_API HWND SetFocus(HWND hwnd) {
    HWND previous = GetFocus();
    // NULL does not take the focus away; it only reports the current holder.
    if (!hwnd)
        return previous;
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return nullptr;
    record->widget->setFocus(Qt::OtherFocusReason);
    return previous;
}

// The focus can sit on an inner widget that has no handle, so the parents are climbed until one
// has a live handle.
PLATFORM_API HWND GetFocus(void) {
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (HWND h = HandleOfWidget(w))
            return h;
    return nullptr;
}

PLATFORM_API BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    // Only ever set here: a later call with erase FALSE does not cancel an erase already asked
    // for.
    if (erase)
        record->eraseNext = true;
    // RECT holds edges, QRect a size: {10, 20, 110, 50} becomes 100 by 30 at (10, 20).
    if (rect)
        record->widget->update(
            QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        record->widget->update();
    return TRUE;
}

PLATFORM_API BOOL GetClientRect(HWND hwnd, LPRECT rect) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record || !rect)
        return FALSE;
    *rect = RECT{0, 0, record->widget->width(), record->widget->height()};
    return TRUE;
}

// Measures the widget without the desktop's title bar and frame: 300 by 200 at screen position
// (100, 50) gives {100, 50, 400, 250}.
PLATFORM_API BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record || !rect)
        return FALSE;
    QWidget *w = record->widget;
    QPoint origin = w->mapToGlobal(QPoint(0, 0));
    *rect = RECT{origin.x(), origin.y(), origin.x() + w->width(), origin.y() + w->height()};
    return TRUE;
}

PLATFORM_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    // Relative to the parent widget for a child, to the screen for a top-level window. Negative
    // sizes become 0.
    record->widget->setGeometry(x, y, width < 0 ? 0 : width, height < 0 ? 0 : height);
    if (repaint)
        record->widget->update();
    return TRUE;
}

// NULL means either no parent or a dead handle; only the latter sets the last error.
PLATFORM_API HWND GetParent(HWND hwnd) {
    WindowRecord *record = CheckWindow(hwnd);
    return record ? record->parent : nullptr;
}

PLATFORM_API BOOL EnableWindow(HWND hwnd, BOOL enable) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return FALSE;
    // The result tells whether the window was disabled before, and a disabled ancestor counts as
    // well.
    BOOL wasDisabled = !record->widget->isEnabled();
    record->widget->setEnabled(enable != FALSE);
    return wasDisabled;
}

PLATFORM_API BOOL IsWindowEnabled(HWND hwnd) {
    WindowRecord *record = FindWindowRecord(hwnd);
    return record && record->widget->isEnabled();
}

PLATFORM_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
    if (!CheckWindow(hwnd))
        return FALSE;
    return SendMessageW(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : L"")) != 0 ? TRUE : FALSE;
}

PLATFORM_API int GetWindowTextW(HWND hwnd, LPWSTR text, int count) {
    if (!CheckWindow(hwnd))
        return 0;
    // Leaves an empty string if the window's procedure writes nothing.
    if (text && count > 0)
        text[0] = L'\0';
    return (int)SendMessageW(hwnd, WM_GETTEXT, (WPARAM)count, (LPARAM)text);
}

PLATFORM_API int GetWindowTextLengthW(HWND hwnd) {
    if (!CheckWindow(hwnd))
        return 0;
    return (int)SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
}

PLATFORM_API int GetDlgCtrlID(HWND hwnd) {
    WindowRecord *record = CheckWindow(hwnd);
    return record ? record->id : 0;
}

PLATFORM_API LONG GetWindowLongW(HWND hwnd, int index) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record)
        return 0;
    switch (index) {
    case GWL_STYLE: {
        // The stored style may be out of date in these two bits, so they are cleared and rebuilt
        // from the widget's present state.
        DWORD style = record->style & ~(WS_VISIBLE | WS_DISABLED);
        if (!record->widget->isHidden())
            style |= WS_VISIBLE;
        if (!record->widget->isEnabled())
            style |= WS_DISABLED;
        return (LONG)style;
    }
    case GWL_EXSTYLE:
        return (LONG)record->exStyle;
    case GWL_ID:
        return record->id;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

PLATFORM_API BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The cursor cannot be asked before the application object exists; the answer is then (0, 0),
    // still with TRUE.
    QPoint p = QApplication::instance() ? QCursor::pos() : QPoint(0, 0);
    point->x = p.x();
    point->y = p.y();
    return TRUE;
}

PLATFORM_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

PLATFORM_API BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }

PLATFORM_API BOOL IsRectEmpty(const RECT *rect) {
    return !rect || rect->right <= rect->left || rect->bottom <= rect->top;
}

// Right and bottom edges lie outside: {0, 0, 10, 10} holds (9, 9) but not (10, 10).
PLATFORM_API BOOL PtInRect(const RECT *rect, POINT point) {
    return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
           point.y < rect->bottom;
}

PLATFORM_API BOOL OffsetRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

// Each side moves, so the width changes by twice dx: left 10, right 20 and dx 2 give 8 and 22.
// Negative values shrink.
PLATFORM_API BOOL InflateRect(LPRECT rect, int dx, int dy) {
    if (!rect)
        return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

} // extern "C"
