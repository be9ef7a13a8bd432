// CCmdTarget and CWnd: message maps and the window object's side of a window.
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>

#include <map>
#include <string>

namespace platform::ui {
namespace {

// Window classes registered by name: their background brush.
std::map<std::wstring, uintptr_t> &Classes() {
    // The map is a function-local static, so it is built on first use, even when a class is
    // registered during static initialisation. Nothing here erases entries, and
    // AfxRegisterWndClass relies on that because it hands out pointers into the keys.
    static std::map<std::wstring, uintptr_t> classes;
    return classes;
}

// The null handler is the end mark: FindEntry stops its scan on it, so an entry list without one
// would be read past its end.
const MessageMapEntry kNoEntries[] = {{0, 0, 0, 0, nullptr}};

} // namespace
} // namespace platform::ui

using namespace platform::ui;

CCmdTarget::~CCmdTarget() = default;

const MessageMap *CCmdTarget::GetThisMessageMap() {
    // A null base ends the chain that FindEntry follows.
    static const MessageMap map = {nullptr, kNoEntries};
    return &map;
}

const MessageMap *CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Searches from the most derived map towards the root and takes the first match, so an entry in a
// derived class overrides one for the same message in its base. Returns null when no map in the
// chain has a match.
const MessageMapEntry *CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
    for (const MessageMap *map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry *e = map->entries; e->handler; ++e) {
            if (e->message != message)
                continue;
            // Code and id range count only for WM_COMMAND. An entry with code 0 and ids 100 to 105
            // matches id 103 with code 0, but not id 106, nor id 103 with another code. For other
            // messages both arguments are ignored.
            if (message == WM_COMMAND && (e->code != code || id < e->idFirst || id > e->idLast))
                continue;
            return e;
        }
    }
    return nullptr;
}

// TRUE means that an entry was found, not that its handler succeeded; the handler's result is
// dropped. The object is not touched after the handler returns, since the handler may have deleted
// it.
BOOL CCmdTarget::OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam) {
    const MessageMapEntry *entry = FindEntry(WM_COMMAND, (UINT)code, id);
    if (!entry)
        return FALSE;
    entry->handler(this, wParam, lParam);
    return TRUE;
}

CWnd::CWnd() = default;

// The flag is cleared first because a WindowProc call further up the stack may hold a copy of the
// pointer and checks it before touching members again. A window that was merely attached is left
// alone.
CWnd::~CWnd() {
    *alive_ = false;
    if (m_hWnd && owns_) {
        // The record must forget this object before the window is destroyed, or a lookup during
        // destruction would return a half-destroyed CWnd.
        if (WindowRecord *record = FindWindowRecord(m_hWnd))
            record->owner = nullptr;
        owns_ = false;
        HWND hwnd = m_hWnd;
        m_hWnd = nullptr;
        ::DestroyWindow(hwnd);
    }
}

CWnd *CWnd::FromHandle(HWND hwnd) {
    WindowRecord *record = FindWindowRecord(hwnd);
    if (!record)
        return nullptr;
    if (record->owner)
        return record->owner;
    if (!record->view) {
        record->view = std::make_unique<CWnd>();
        record->view->m_hWnd = hwnd;
    }
    return record->view.get();
}

// Borrows the window: with owns_ false the destructor will not destroy it. The record's owner is
// not changed, so FromHandle on this handle does not return this object on account of the attach.
// On failure the old handle stays in place.
BOOL CWnd::Attach(HWND hwnd) {
    if (!CheckWindow(hwnd))
        return FALSE;
    m_hWnd = hwnd;
    owns_ = false;
    return TRUE;
}

// The window lives on and the caller gets its handle. The record's owner is cleared only if this
// object owned the window; a borrowed window may have another CWnd as owner, which has to stay
// registered.
HWND CWnd::Detach() {
    HWND hwnd = m_hWnd;
    if (owns_)
        if (WindowRecord *record = FindWindowRecord(hwnd))
            record->owner = nullptr;
    m_hWnd = nullptr;
    owns_ = false;
    return hwnd;
}

// An override may change the structure before the window is made, or return FALSE, which makes
// CreateEx fail with ERROR_CANCELLED.
BOOL CWnd::PreCreateWindow(CREATESTRUCTW &) { return TRUE; }
void CWnd::PostNcDestroy() {}

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT &rect,
                  CWnd *parent, UINT id, LPVOID param) {
    return CreateEx(0, className, windowName, style, rect, parent, id, param);
}

// Order matters here: the override hook runs first, then the widget is made and registered, then
// the record and m_hWnd are filled in, and WM_CREATE is sent last, so that its handler finds a
// working window. Failure returns FALSE.
BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                    const RECT &rect, CWnd *parent, UINT id, LPVOID param) {
    if (m_hWnd) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    // The fields are filled by position, with height before width and y before x. A rectangle of
    // left 10, top 20, right 110, bottom 70 gives x 10, y 20, cx 100, cy 50. The menu field stays
    // null; the id goes straight to RegisterWindow.
    CREATESTRUCTW cs{param,
                     AfxGetInstanceHandle(),
                     nullptr,
                     parent ? parent->m_hWnd : nullptr,
                     (int)(rect.bottom - rect.top),
                     (int)(rect.right - rect.left),
                     (int)rect.top,
                     (int)rect.left,
                     (LONG)style,
                     windowName,
                     className,
                     exStyle};
    if (!PreCreateWindow(cs)) {
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    // Qt needs its application object before the first widget is constructed.
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    // From here on the values come from cs and not from the arguments, so changes made by
    // PreCreateWindow take effect.
    DWORD finalStyle = (DWORD)cs.style;
    QWidget *parentWidget = nullptr;
    // A child window must have a valid parent and becomes a Qt child of its widget. Other windows
    // get no Qt parent, though the parent handle is still registered.
    if (finalStyle & WS_CHILD) {
        WindowRecord *parentRecord = CheckWindow(cs.hwndParent);
        if (!parentRecord)
            return FALSE;
        parentWidget = parentRecord->widget;
    }
    auto *widget = new HostWidget(parentWidget);
    HWND hwnd = RegisterWindow(widget, WindowKind::Window, cs.hwndParent, (int)id, finalStyle);
    WindowRecord *record = FindWindowRecord(hwnd);
    record->owner = this;
    record->exStyle = cs.dwExStyle;
    if (cs.lpszClass) {
        // An unregistered class name is no error; the record just keeps its background as it was.
        auto it = Classes().find(cs.lpszClass);
        if (it != Classes().end())
            record->background = it->second;
    }
    // SendMessage below works through m_hWnd, so it has to be set before WM_CREATE goes out.
    m_hWnd = hwnd;
    owns_ = true;
    if (cs.lpszName)
        widget->setWindowTitle(FromWide(cs.lpszName));
    if (finalStyle & WS_CHILD) {
        widget->setGeometry(cs.x, cs.y, cs.cx < 0 ? 0 : cs.cx, cs.cy < 0 ? 0 : cs.cy);
    } else {
        // Other than child windows, which accept a size of 0, these fall back to 240 by 320 for a
        // size that is zero, negative or CW_USEDEFAULT. With CW_USEDEFAULT as x, y is ignored too
        // and the placing is left to Qt.
        int w = (cs.cx <= 0 || cs.cx == CW_USEDEFAULT) ? 240 : cs.cx;
        int h = (cs.cy <= 0 || cs.cy == CW_USEDEFAULT) ? 320 : cs.cy;
        widget->resize(w, h);
        if (cs.x != CW_USEDEFAULT)
            widget->move(cs.x, cs.y);
    }
    if (finalStyle & WS_DISABLED)
        widget->setEnabled(false);
    // A result of -1 from WM_CREATE cancels the creation. The error code is set after
    // DestroyWindow so that the destruction cannot overwrite it.
    if (SendMessage(WM_CREATE, 0, (LPARAM)&cs) == -1) {
        ::DestroyWindow(hwnd);
        SetLastError(ERROR_CANCELLED);
        return FALSE;
    }
    // m_hWnd is tested again because a WM_CREATE handler may have let the window go, for example
    // with Detach. Showing comes after WM_CREATE so that child windows made there are present when
    // the window first appears.
    if (m_hWnd && (finalStyle & WS_VISIBLE))
        widget->show();
    return m_hWnd != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

// WM_COMMAND goes to OnCommand; other messages go to a message map entry if there is one, and
// otherwise to the matching virtual handler or DefWindowProc. A map entry therefore replaces the
// virtual handler of its message.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The message in progress is kept for Default and put back at the end, because handlers can
    // cause nested calls. If WM_SIZE arrives while WM_PAINT is being handled, Default in the paint
    // handler must still forward WM_PAINT afterwards.
    UINT savedMessage = currentMessage_;
    WPARAM savedW = currentWParam_;
    LPARAM savedL = currentLParam_;
    currentMessage_ = message;
    currentWParam_ = wParam;
    currentLParam_ = lParam;
    // This copy keeps the flag itself in memory even if a handler deletes the object.
    std::shared_ptr<bool> alive = alive_;
    LRESULT result = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            result = DefWindowProc(message, wParam, lParam);
    } else if (const MessageMapEntry *entry = FindEntry(message, 0, 0)) {
        result = entry->handler(this, wParam, lParam);
    } else {
        switch (message) {
        case WM_CREATE:
            result = OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam));
            break;
        case WM_DESTROY:
            OnDestroy();
            break;
        case WM_SETFOCUS:
            OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)));
            break;
        case WM_TIMER:
            OnTimer((UINT_PTR)wParam);
            break;
        case WM_PAINT:
            OnPaint();
            break;
        case WM_CLOSE:
            OnClose();
            break;
        case WM_SIZE:
            // The low word is the width and the high word the height: 0x00C80140 means 320 by 200.
            OnSize((UINT)wParam, LOWORD(lParam), HIWORD(lParam));
            break;
        default:
            result = DefWindowProc(message, wParam, lParam);
        }
    }
    // The object was deleted by its handler, so restoring the members would write to freed memory;
    // the result is a local and can still be returned.
    if (!*alive)
        return result;
    currentMessage_ = savedMessage;
    currentWParam_ = savedW;
    currentLParam_ = savedL;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hWnd ? DefWindowProcW(m_hWnd, message, wParam, lParam) : 0;
}

// Forwards the message now being handled with its original parameters, so it is meaningful only
// inside a handler called from WindowProc.
LRESULT CWnd::Default() { return DefWindowProc(currentMessage_, currentWParam_, currentLParam_); }

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // The low word of wParam is the control id and the high word the notification code, so
    // MAKEWPARAM(IDCANCEL, BN_CLICKED) arrives as id 2 with code 0.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), wParam, lParam);
}

int CWnd::OnCreate(LPCREATESTRUCTW) { return 0; }
void CWnd::OnDestroy() {}
void CWnd::OnSetFocus(CWnd *) {}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnPaint() {
    PAINTSTRUCT ps;
    ::BeginPaint(m_hWnd, &ps);
    ::EndPaint(m_hWnd, &ps);
}
void CWnd::OnClose() { Default(); }
void CWnd::OnSize(UINT, int, int) {}

// In these wrappers the leading :: is required: the member of the same name hides the global
// function.
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(const RECT *rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::MoveWindow(int x, int y, int w, int h, BOOL repaint) {
    ::MoveWindow(m_hWnd, x, y, w, h, repaint);
}
// The right and bottom edges are turned into a size: left 10 and right 110 give a width of 100.
void CWnd::MoveWindow(const RECT &r, BOOL repaint) {
    ::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    // The guard matters because Win32 takes a null window as a request for a timer that belongs to
    // no window.
    return m_hWnd ? ::SetTimer(m_hWnd, id, elapse, proc) : 0;
}
BOOL CWnd::KillTimer(UINT_PTR id) { return m_hWnd ? ::KillTimer(m_hWnd, id) : FALSE; }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
// Returns the window that had the focus before, or null if it has no record.
CWnd *CWnd::SetFocus() { return CWnd::FromHandle(::SetFocus(m_hWnd)); }
CWnd *CWnd::GetParent() const { return CWnd::FromHandle(::GetParent(m_hWnd)); }
void CWnd::SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
std::wstring CWnd::GetWindowText() const {
    int n = ::GetWindowTextLengthW(m_hWnd);
    // One extra character leaves room for the terminator, which the resize drops again: "abc"
    // needs 4 and ends with size 3. A negative count is treated as empty.
    std::wstring text((size_t)n + 1, L'\0');
    n = ::GetWindowTextW(m_hWnd, text.data(), n + 1);
    text.resize((size_t)(n < 0 ? 0 : n));
    return text;
}
int CWnd::GetWindowText(LPWSTR text, int count) const {
    return ::GetWindowTextW(m_hWnd, text, count);
}
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
HMENU CWnd::GetMenu() const { return nullptr; }

CWnd *CWnd::GetDlgItem(int id) const { return CWnd::FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
std::wstring CWnd::GetDlgItemText(int id) const {
    HWND item = ::GetDlgItem(m_hWnd, id);
    CWnd *wnd = CWnd::FromHandle(item);
    // A missing control and an empty one both give an empty string.
    return wnd ? wnd->GetWindowText() : std::wstring();
}
int CWnd::GetDlgItemText(int id, LPWSTR text, int count) const {
    return (int)::GetDlgItemTextW(m_hWnd, id, text, count);
}
void CWnd::CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
UINT CWnd::IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
void CWnd::CheckRadioButton(int first, int last, int check) {
    ::CheckRadioButton(m_hWnd, first, last, check);
}
LRESULT CWnd::SendDlgItemMessage(int id, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
}
int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
}

// The name is made from the style and the background value, so equal arguments give the same
// class: style 3 with background 6 is "PlatformWnd:3:6". The returned pointer refers to the map's
// own key, which stays in place when other classes are added. The two HANDLE arguments are not
// used.
PLATFORM_API LPCWSTR AfxRegisterWndClass(UINT classStyle, HANDLE, void *background, HANDLE) {
    std::wstring name = L"PlatformWnd:" + std::to_wstring(classStyle) + L":" +
                        std::to_wstring((uintptr_t)background);
    auto [it, inserted] = Classes().emplace(name, (uintptr_t)background);
    return it->first.c_str();
}
