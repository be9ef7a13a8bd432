// The process's window table: every window handle names a record here.
//
// A record ties a handle to its Qt widget (watched, so a widget that Qt destroys makes the
// handle dead rather than dangling), to the CWnd that receives its messages (application
// windows) or to the layer's own procedure (controls, message boxes, popups), and keeps
// what the window's calls need: parent, identifier, styles, background brush, the pixel
// image that GDI paints on. UI thread only.
#pragma once

#include <platform/ui/gdi.h>
#include <platform/ui/wnd.h>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace platform::ui {

enum class WindowKind { Window, Dialog, Control, MessageBox, FileDialog, Popup };

// Messages of a window that the layer implements itself.
class WindowProcedure {
public:
    virtual ~WindowProcedure() = default;
    virtual LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};

struct WindowRecord {
    HWND handle = nullptr;
    WindowKind kind = WindowKind::Window;
    QPointer<QWidget> widget;
    CWnd *owner = nullptr;                // receives the messages, when set
    WindowProcedure *procedure = nullptr; // otherwise this one (not owned)
    HWND parent = nullptr;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    UINT templateId = 0;        // dialogs
    uintptr_t background = 0;   // brush handle value or COLOR_x + 1; 0: none
    QImage pixels;              // what GDI painted, shown by the widget's paint
    bool eraseNext = true;      // the next paint starts by erasing
    std::unique_ptr<CWnd> view; // FromHandle's object for windows without owner
};

// CWnd's private side, for the layer's own files.
struct WindowAccess {
    static void SetOwned(CWnd *wnd, bool owned) { wnd->owns_ = owned; }
    // The window of wnd is gone: clear the handle; an owner then gets PostNcDestroy.
    static void Released(CWnd *wnd) {
        wnd->m_hWnd = nullptr;
        if (wnd->owns_) {
            wnd->owns_ = false;
            wnd->PostNcDestroy();
        }
    }
};

// Adds a window; returns its new handle (never NULL).
HWND RegisterWindow(QWidget *widget, WindowKind kind, HWND parent, int id, DWORD style);
// The live record of a handle, or nullptr (the caller sets ERROR_INVALID_WINDOW_HANDLE).
WindowRecord *FindWindowRecord(HWND hwnd);
// Like FindWindowRecord but sets ERROR_INVALID_WINDOW_HANDLE when there is none.
WindowRecord *CheckWindow(HWND hwnd);
// The handle of a widget registered here, or NULL.
HWND HandleOfWidget(const QWidget *widget);
// Drops the record (its timers die with it). The widget is not touched.
void ForgetWindow(HWND hwnd);
// The child of parent with identifier id (searching the children of parent only).
HWND FindChildById(HWND parent, int id);
// Calls the window's procedure: its owner's WindowProc, its layer procedure or the default.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sends WM_COMMAND (id, code) from a control to its parent.
void NotifyParent(HWND control, UINT code);
// Turns wide text into QString and back (with a NUL-terminated copy into a buffer).
QString FromWide(LPCWSTR text, int count = -1);
int CopyToWide(const QString &text, LPWSTR buffer, int count);
std::wstring ToWide(const QString &text);

// An internal message: the automation hook is told that hwnd faces the user (wParam 1:
// again, after a window above it closed). Posted so that it runs inside the modal loop.
constexpr UINT kFacedMessage = 0x7FF0;

} // namespace platform::ui
