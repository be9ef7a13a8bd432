// Windows that receive messages through message maps (C++ part of the class library).
//
// A CWnd owns one window handle between Create (or DoModal for dialogs) and its destruction;
// its WindowProc receives every message of that window. Messages are looked up first in the
// class's message map (a table of {message, notification code, identifier range, handler},
// chained to the base class's map), then given to the virtual handlers OnCreate, OnDestroy,
// OnSetFocus, OnTimer, OnPaint, OnClose, OnSize, and last to DefWindowProcW. WM_COMMAND goes
// through OnCommand / OnCmdMsg, which a frame overrides to offer commands to its view first
// and to the application object last.
//
//     BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
//         ON_COMMAND(32773, &CMainFrame::OnHide)                 // void OnHide()
//         ON_COMMAND_RANGE(32800, 32899, &CMainFrame::OnPlugin)  // void OnPlugin(UINT id)
//         ON_MESSAGE(WM_USER + 200, &CMainFrame::OnTray)         // LRESULT OnTray(WPARAM, LPARAM)
//         ON_BN_CLICKED(1043, &CMainFrame::OnUdp)                // void OnUdp()
//         ON_CONTROL_RANGE(BN_CLICKED, 1042, 1048, &CMainFrame::OnMark) // void OnMark(UINT id)
//     END_MESSAGE_MAP()
//
// A CWnd attached to a handle it did not create (Attach, DDX_Control, FromHandle) is only a
// view of that window: it sends messages to it but does not receive them. UI thread only.
#pragma once

#include <platform/ui/controls.h>
#include <platform/ui/gdi.h>
#include <platform/ui/menus.h>
#include <platform/ui/msgbox.h>

#include <memory>
#include <string>
#include <type_traits>

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
typedef CREATESTRUCTW *LPCREATESTRUCTW;

class CCmdTarget;
class CWnd;

namespace platform::ui {

struct WindowAccess;
struct DialogAccess;
using MessageHandler = LRESULT (*)(CCmdTarget *target, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    UINT message;
    UINT code;    // WM_COMMAND: notification code (0 for menus and BN_CLICKED)
    UINT idFirst; // WM_COMMAND: identifier range
    UINT idLast;
    MessageHandler handler; // nullptr ends the table
};

struct MessageMap {
    const MessageMap *(*base)();
    const MessageMapEntry *entries;
};

template <class> struct MemberOf;
template <class C, class R, class... A> struct MemberOf<R (C::*)(A...)> { using Class = C; };

// Handler thunks: the entry stores a plain function that calls the member.
template <auto F> LRESULT CommandThunk(CCmdTarget *target, WPARAM wParam, LPARAM) {
    using C = typename MemberOf<decltype(F)>::Class;
    C *self = static_cast<C *>(target);
    if constexpr (std::is_invocable_v<decltype(F), C *, UINT>)
        (self->*F)(LOWORD(wParam));
    else
        (self->*F)();
    return 0;
}
template <auto F> LRESULT MessageThunk(CCmdTarget *target, WPARAM wParam, LPARAM lParam) {
    using C = typename MemberOf<decltype(F)>::Class;
    return (static_cast<C *>(target)->*F)(wParam, lParam);
}

} // namespace platform::ui

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const ::platform::ui::MessageMap *GetThisMessageMap();                                  \
    const ::platform::ui::MessageMap *GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const ::platform::ui::MessageMap *theClass::GetMessageMap() const {                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const ::platform::ui::MessageMap *theClass::GetThisMessageMap() {                              \
        typedef baseClass TheBaseClass;                                                            \
        static const ::platform::ui::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, 0, nullptr }                                                                        \
    }                                                                                              \
    ;                                                                                              \
    static const ::platform::ui::MessageMap map = {&TheBaseClass::GetThisMessageMap, entries};     \
    return &map;                                                                                   \
    }

#define ON_COMMAND(id, fn)                                                                         \
    {WM_COMMAND, 0, (UINT)(id), (UINT)(id), &::platform::ui::CommandThunk<fn>},
#define ON_COMMAND_RANGE(first, last, fn)                                                          \
    {WM_COMMAND, 0, (UINT)(first), (UINT)(last), &::platform::ui::CommandThunk<fn>},
#define ON_CONTROL(code, id, fn)                                                                   \
    {WM_COMMAND, (UINT)(code), (UINT)(id), (UINT)(id), &::platform::ui::CommandThunk<fn>},
#define ON_CONTROL_RANGE(code, first, last, fn)                                                    \
    {WM_COMMAND, (UINT)(code), (UINT)(first), (UINT)(last), &::platform::ui::CommandThunk<fn>},
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_MESSAGE(message, fn) {(UINT)(message), 0, 0, 0, &::platform::ui::MessageThunk<fn>},

// Child identifiers the frame's layout knows.
#define AFX_IDW_PANE_FIRST 0xE900
#define AFX_IDW_TOOLBAR 0xE800

class PLATFORM_API CCmdTarget {
public:
    virtual ~CCmdTarget();
    // Looks the command up in the message map chain; TRUE when a handler ran.
    virtual BOOL OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam);

protected:
    static const ::platform::ui::MessageMap *GetThisMessageMap();
    virtual const ::platform::ui::MessageMap *GetMessageMap() const;
    // The entry for a message (and, for WM_COMMAND, its code and identifier), or nullptr.
    const ::platform::ui::MessageMapEntry *FindEntry(UINT message, UINT code, UINT id) const;
};

class PLATFORM_API CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override; // destroys the window if this object still owns one
    CWnd(const CWnd &) = delete;
    CWnd &operator=(const CWnd &) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The owner CWnd of a window, or a view object that lives as long as the window; nullptr
    // for a dead handle.
    static CWnd *FromHandle(HWND hwnd);
    // Makes this object a view of a window it does not own (see the top of the file).
    BOOL Attach(HWND hwnd);
    HWND Detach();

    // Creates the window: a top-level window, or a child of parent with WS_CHILD. Runs
    // PreCreateWindow, then WM_CREATE (OnCreate); FALSE when either fails (the window is
    // then destroyed again).
    virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                          const RECT &rect, CWnd *parent, UINT id, LPVOID param = nullptr);
    virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT &rect,
                        CWnd *parent, UINT id, LPVOID param = nullptr);
    // Sends WM_DESTROY and releases the handle, then calls PostNcDestroy.
    virtual BOOL DestroyWindow();

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Operations on the window.
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    void UpdateWindow();
    BOOL SetForegroundWindow();
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const RECT *rect, BOOL erase = TRUE);
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const RECT &rect, BOOL repaint = TRUE);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    CWnd *SetFocus();
    CWnd *GetParent() const;
    void SetWindowText(LPCWSTR text);
    std::wstring GetWindowText() const;
    int GetWindowText(LPWSTR text, int count) const;
    int GetDlgCtrlID() const;
    // The frame's menu bar (a frame with a command bar returns the command bar's menu).
    virtual HMENU GetMenu() const;

    // Dialog items of this window.
    CWnd *GetDlgItem(int id) const;
    void SetDlgItemText(int id, LPCWSTR text);
    std::wstring GetDlgItemText(int id) const;
    int GetDlgItemText(int id, LPWSTR text, int count) const;
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int first, int last, int check);
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);

    // WM_COMMAND: OnCmdMsg with the identifier and code; FALSE when nothing handled it.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

protected:
    // Adjusts the creation parameters; FALSE cancels the creation.
    virtual BOOL PreCreateWindow(CREATESTRUCTW &cs);
    // Called after the window is gone; a frame deletes itself here.
    virtual void PostNcDestroy();

    virtual int OnCreate(LPCREATESTRUCTW cs); // -1 fails the creation
    virtual void OnDestroy();
    virtual void OnSetFocus(CWnd *oldWnd);
    virtual void OnTimer(UINT_PTR id);
    virtual void OnPaint(); // default: erase and validate
    virtual void OnClose(); // default: DestroyWindow
    virtual void OnSize(UINT type, int cx, int cy);
    // The message being handled, for Default().
    LRESULT Default();

private:
    friend struct ::platform::ui::WindowAccess;
    UINT currentMessage_ = 0;
    WPARAM currentWParam_ = 0;
    LPARAM currentLParam_ = 0;
    bool owns_ = false;
    // Cleared by the destructor: a handler may delete its own window object (a frame does
    // when it is destroyed), after which WindowProc must not touch it.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Registers a window class name with a background brush (value of an HBRUSH or a
// COLOR_x + 1 index) and returns the name to pass to Create. The name is kept for the life
// of the process.
PLATFORM_API LPCWSTR AfxRegisterWndClass(UINT classStyle, HANDLE cursor = nullptr,
                                         void *background = nullptr, HANDLE icon = nullptr);
