// CFrameWnd and CCommandBar: the main window with its bar, menu, close box and view.
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>
#include <platform/ui/frame.h>
#include <platform/ui/resources.h>

#include <QHBoxLayout>
#include <QIcon>
#include <QMenuBar>
#include <QToolButton>

using namespace platform::ui;

// Builds the main window and keeps its command bar and view fitted to the client area. LoadFrame
// creates the window, and layout is redone on creation, on resizing and when the bar or its menu
// changes. Commands go to the view first, then the frame, then the application. The frame and the
// bar point at each other through commandBar_ and frame_, and the bar's destructor clears the
// frame's side.
CFrameWnd::CFrameWnd() = default;

// PostNcDestroy deletes the frame, so the application's main window pointer is cleared here before
// it can dangle; another main window is left alone.
CFrameWnd::~CFrameWnd() {
    if (AfxGetApp() && AfxGetApp()->m_pMainWnd == this)
        AfxGetApp()->m_pMainWnd = nullptr;
}

BOOL CFrameWnd::LoadFrame(UINT resourceId, DWORD style, CWnd *parent, LPVOID param) {
    WCHAR title[256] = L"";
    LoadStringW(AfxGetInstanceHandle(), resourceId, title, 256);
    // Only the part of the resource string before the first newline becomes the title:
    // "Notes\nDocument" gives "Notes". If no string loads, the title stays empty.
    if (WCHAR *newline = wcschr(title, L'\n'))
        *newline = L'\0';
    RECT rect{0, 0, 240, 320};
    if (!CreateEx(0, nullptr, title, style & ~WS_CHILD, rect, parent, 0, param))
        return FALSE;
    QPixmap icon = IconPixmap(resourceId, 32, 32);
    if (!icon.isNull())
        if (WindowRecord *record = FindWindowRecord(m_hWnd))
            record->widget->setWindowIcon(QIcon(icon));
    RecalcLayout();
    return TRUE;
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam) {
    // The first handler that returns TRUE ends the routing. The test against this keeps the frame
    // from calling itself without end.
    if (CWnd *view = GetActiveView())
        if (view != this && view->OnCmdMsg(id, code, wParam, lParam))
            return TRUE;
    if (CWnd::OnCmdMsg(id, code, wParam, lParam))
        return TRUE;
    if (CWinApp *app = AfxGetApp())
        return app->OnCmdMsg(id, code, wParam, lParam);
    return FALSE;
}

HMENU CFrameWnd::GetMenu() const { return commandBar_ ? commandBar_->GetMenu() : nullptr; }

CWnd *CFrameWnd::GetActiveView() const {
    HWND view = FindChildById(m_hWnd, AFX_IDW_PANE_FIRST);
    return view ? CWnd::FromHandle(view) : nullptr;
}

// Puts the bar across the top and gives the view the rest. With a 240 x 320 client area and a bar
// 24 high, the view gets 240 x 296 at y 24. The view's height is held at 0 when the bar is taller
// than the client area.
void CFrameWnd::RecalcLayout() {
    RECT client;
    if (!::GetClientRect(m_hWnd, &client))
        return;
    int top = 0;
    if (HWND bar = FindChildById(m_hWnd, AFX_IDW_TOOLBAR)) {
        WindowRecord *record = FindWindowRecord(bar);
        int height = commandBar_ ? commandBar_->Height() : record->widget->sizeHint().height();
        ::MoveWindow(bar, 0, 0, client.right, height, TRUE);
        // A hidden bar is still sized but takes no space from the view.
        if (!record->widget->isHidden())
            top = height;
    }
    if (HWND view = FindChildById(m_hWnd, AFX_IDW_PANE_FIRST))
        ::MoveWindow(view, 0, top, client.right, client.bottom - top > 0 ? client.bottom - top : 0,
                     TRUE);
}

void CFrameWnd::SetTitleBarClose(UINT hideCommand, UINT exitCommand) {
    hideCommand_ = hideCommand;
    exitCommand_ = exitCommand;
}

// Without a tray icon the close box sends the exit command, since a hidden window would leave the
// user no icon to bring it back. With one, it sends the hide command, or simply hides the window
// if that command is 0.
void CFrameWnd::OnTitleBarClose() {
    if (!HasTrayIcon(m_hWnd)) {
        SendMessage(WM_COMMAND, MAKEWPARAM(exitCommand_, 0), 0);
    } else if (hideCommand_) {
        SendMessage(WM_COMMAND, MAKEWPARAM(hideCommand_, 0), 0);
    } else {
        ShowWindow(SW_HIDE);
    }
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The low four bits of a WM_SYSCOMMAND wParam are reserved for the system and must be masked
    // off: 0xF062 still means SC_CLOSE, 0xF060. Returning here keeps the base class from closing
    // the window as well.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        OnTitleBarClose();
        return 0;
    }
    LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    // Layout waits until the base class has handled WM_CREATE, so children made there are found;
    // -1 means creation was refused.
    if (message == WM_CREATE && result != -1)
        RecalcLayout();
    return result;
}

void CFrameWnd::OnSize(UINT, int, int) { RecalcLayout(); }

void CFrameWnd::OnDestroy() {}

// The frame owns itself: it must be created with new, and nothing may use it after this call.
void CFrameWnd::PostNcDestroy() { delete this; }

CCommandBar::CCommandBar() = default;
CCommandBar::~CCommandBar() {
    if (frame_ && frame_->commandBar_ == this)
        frame_->commandBar_ = nullptr;
}

BOOL CCommandBar::Create(CWnd *parent, DWORD style, UINT id) {
    if (!parent || !parent->m_hWnd) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT rect{0, 0, 0, 0};
    if (!CreateEx(0, nullptr, L"", style | WS_CHILD, rect, parent, id))
        return FALSE;
    WindowRecord *record = FindWindowRecord(m_hWnd);
    auto *layout = new QHBoxLayout(record->widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new QMenuBar(record->widget);
    // Keeps the menu inside this widget on platforms that would move it to a system-wide menu bar.
    bar->setNativeMenuBar(false);
    bar->setObjectName(QStringLiteral("commandBarMenu"));
    layout->addWidget(bar, 1);
    record->widget->setAutoFillBackground(true);
    record->widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    // With a parent that is not a CFrameWnd, frame_ is null and no layout follows; the bar then
    // stays at its empty rectangle until someone moves it.
    frame_ = dynamic_cast<CFrameWnd *>(parent);
    if (frame_) {
        frame_->commandBar_ = this;
        frame_->RecalcLayout();
    }
    return TRUE;
}

int CCommandBar::Height() const {
    WindowRecord *record = FindWindowRecord(m_hWnd);
    if (!record)
        return 0;
    int height = record->widget->sizeHint().height();
    // The fallback of 24 keeps the bar from collapsing while its size hint is still empty.
    return height > 0 ? height : 24;
}

BOOL CCommandBar::InsertMenuBar(UINT menuId) {
    WindowRecord *record = FindWindowRecord(m_hWnd);
    if (!record)
        return FALSE;
    HMENU menu = LoadMenuW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(menuId));
    if (!menu)
        return FALSE;
    // The old menu goes only after the new one has loaded, so a bad menuId leaves the current menu
    // working.
    if (menu_)
        DestroyMenu(menu_);
    menu_ = menu;
    auto *bar = record->widget->findChild<QMenuBar *>(QStringLiteral("commandBarMenu"));
    // The frame is the preferred owner of the menu, then the bar's parent, then the bar itself.
    HWND owner = frame_ ? frame_->m_hWnd : (record->parent ? record->parent : m_hWnd);
    FillMenuBar(bar, menu_, owner);
    if (frame_)
        frame_->RecalcLayout();
    return TRUE;
}

BOOL CCommandBar::AddAdornments(DWORD) {
    WindowRecord *record = FindWindowRecord(m_hWnd);
    if (!record)
        return FALSE;
    // A second call finds the box by its object name and adds no other.
    if (record->widget->findChild<QToolButton *>(QStringLiteral("closeBox")))
        return TRUE;
    auto *close = new QToolButton(record->widget);
    close->setObjectName(QStringLiteral("closeBox"));
    close->setText(QStringLiteral("×"));
    close->setAutoRaise(true);
    HWND frame = record->parent;
    // The message is posted, not sent, so the click handler returns before closing can destroy the
    // button. WM_CLOSE also bypasses OnTitleBarClose, which answers only SC_CLOSE. The lambda
    // holds just the handle, not the bar.
    QObject::connect(close, &QToolButton::clicked,
                     [frame] { PostMessageW(frame, WM_CLOSE, 0, 0); });
    record->widget->layout()->addWidget(close);
    return TRUE;
}

LRESULT CCommandBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        // Qt paints the bar's own widgets.
        PAINTSTRUCT ps;
        ::BeginPaint(m_hWnd, &ps);
        ::EndPaint(m_hWnd, &ps);
        return 0;
    }
    if (message == WM_DESTROY) {
        // The handle is nulled after freeing, so neither a repeated WM_DESTROY nor a later
        // InsertMenuBar frees the same menu twice.
        if (menu_)
            DestroyMenu(menu_);
        menu_ = nullptr;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
