/* Windows, messages and timers of the windowing layer (on Qt 6 Widgets).
 *
 * Everything here runs on the user-interface thread (the thread that created the Qt
 * application), except PostMessageW and PostQuitMessage, which any thread may call.
 * Window handles are checked: a handle that names no live window makes a call fail with
 * ERROR_INVALID_WINDOW_HANDLE instead of touching freed memory.
 *
 * The message queue sits on Qt's event loop: PostMessageW queues a message and wakes the
 * loop; PeekMessageW first lets Qt deliver what it has pending (input, paints, timers,
 * which reach their windows directly) and then hands out the next posted message. A
 * PeekMessageW loop with Sleep between turns therefore keeps the whole user interface
 * alive, also when Sleep returns at once on the virtual clock. */
#ifndef PLATFORM_UI_MESSAGES_H
#define PLATFORM_UI_MESSAGES_H

#include <platform/types.h>

#ifndef PLATFORM_HWND_DEFINED
#define PLATFORM_HWND_DEFINED
typedef struct HWND__ *HWND;
#endif

typedef struct POINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct SIZE {
    LONG cx;
    LONG cy;
} SIZE, *LPSIZE;

typedef struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;
typedef const RECT *LPCRECT;

typedef struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *LPMSG;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xFFFF))
#define MAKELONG(a, b)                                                                             \
    ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xFFFF)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xFFFF)))     \
                                                      << 16))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))

/* Messages. */
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
/* WM_SYSCOMMAND wParam: the window manager's close button (a desktop's title bar). */
#define SC_CLOSE 0xF060
#define WM_TIMER 0x0113
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_USER 0x0400
#define WM_APP 0x8000

/* Dialog and command identifiers. */
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDC_STATIC (-1)

/* PeekMessageW. */
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

/* ShowWindow. */
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWNA 8
#define SW_RESTORE 9

/* Window styles. */
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CAPTIONOKBTN 0x80000000u

/* Class styles (accepted and kept; Qt repaints as needed). */
#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u

#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWL_ID (-12)

#define CW_USEDEFAULT ((int)0x80000000)

PLATFORM_BEGIN_C

/* Queues a message for a window (hwnd NULL: for the thread, seen only by PeekMessageW).
 * Any thread. FALSE with ERROR_INVALID_WINDOW_HANDLE for a dead window. */
PLATFORM_API BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/* Calls the window's procedure at once and returns its result (UI thread; 0 for a dead
 * window, with ERROR_INVALID_WINDOW_HANDLE). */
PLATFORM_API LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
/* Lets Qt deliver its pending events, then gives the next posted message for hwnd (NULL: any) within [first, last] (0, 0: all). With
 * PM_REMOVE the message leaves the queue. WM_QUIT is reported once PostQuitMessage ran and
 * no other message is left; it stays pending for the application's message loop.
 * FALSE when nothing is queued. */
PLATFORM_API BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last, UINT remove);
/* Waits for the next posted message, processing Qt events meanwhile (which delivers posted
 * messages to their windows directly, so it returns with those already queued and, at the
 * end, FALSE for WM_QUIT). -1 without a Qt application. */
PLATFORM_API BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT first, UINT last);
/* Key translation is done by Qt; kept for the shape of the loop. Returns FALSE. */
PLATFORM_API BOOL TranslateMessage(const MSG *msg);
/* Delivers a message to its window's procedure (a WM_TIMER with a callback in lParam
 * calls it). Returns the procedure's result, 0 for no window. */
PLATFORM_API LRESULT DispatchMessageW(const MSG *msg);
/* Ends the application's message loop with exitCode (any thread). Until the loop (or a
 * pump) takes WM_QUIT, every modal loop ends and none starts: dialogs and message boxes
 * return as if cancelled, popups as dismissed. */
PLATFORM_API void PostQuitMessage(int exitCode);
/* The default processing: WM_CLOSE destroys the window; WM_SYSCOMMAND SC_CLOSE sends it
 * WM_CLOSE (a frame window has its own rule, see frame.h); everything else returns 0. */
PLATFORM_API LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

/* Timers deliver WM_TIMER with wParam = id to hwnd (or call proc). Setting an existing
 * id of the same window restarts it. Returns id (a new identifier when hwnd is NULL), 0 on
 * failure (dead window, elapse 0 is taken as 1 ms). Timers die with their window. */
PLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
PLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

/* Windows. */
PLATFORM_API BOOL IsWindow(HWND hwnd);
PLATFORM_API BOOL DestroyWindow(HWND hwnd);
/* Returns whether the window was visible before. */
PLATFORM_API BOOL ShowWindow(HWND hwnd, int command);
PLATFORM_API BOOL IsWindowVisible(HWND hwnd);
/* Whether the window is minimized. */
PLATFORM_API BOOL IsIconic(HWND hwnd);
PLATFORM_API BOOL UpdateWindow(HWND hwnd);
PLATFORM_API BOOL SetForegroundWindow(HWND hwnd);
PLATFORM_API HWND GetForegroundWindow(void);
PLATFORM_API HWND SetFocus(HWND hwnd);
PLATFORM_API HWND GetFocus(void);
/* Schedules a WM_PAINT for rect (NULL: the client area). erase TRUE fills the area with the
 * window's background brush before the paint; FALSE keeps the previous pixels. */
PLATFORM_API BOOL InvalidateRect(HWND hwnd, const RECT *rect, BOOL erase);
PLATFORM_API BOOL GetClientRect(HWND hwnd, LPRECT rect);
PLATFORM_API BOOL GetWindowRect(HWND hwnd, LPRECT rect);
PLATFORM_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
PLATFORM_API HWND GetParent(HWND hwnd);
/* Returns whether the window was disabled before. */
PLATFORM_API BOOL EnableWindow(HWND hwnd, BOOL enable);
PLATFORM_API BOOL IsWindowEnabled(HWND hwnd);
PLATFORM_API BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
/* Copies at most count - 1 characters and a NUL; returns the characters copied. */
PLATFORM_API int GetWindowTextW(HWND hwnd, LPWSTR text, int count);
PLATFORM_API int GetWindowTextLengthW(HWND hwnd);
PLATFORM_API int GetDlgCtrlID(HWND hwnd);
/* GWL_STYLE (with the ES_READONLY of an edit kept current), GWL_EXSTYLE, GWL_ID. */
PLATFORM_API LONG GetWindowLongW(HWND hwnd, int index);
PLATFORM_API BOOL GetCursorPos(LPPOINT point);

/* Rectangle helpers. */
PLATFORM_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
PLATFORM_API BOOL SetRectEmpty(LPRECT rect);
PLATFORM_API BOOL IsRectEmpty(const RECT *rect);
PLATFORM_API BOOL PtInRect(const RECT *rect, POINT point);
PLATFORM_API BOOL OffsetRect(LPRECT rect, int dx, int dy);
PLATFORM_API BOOL InflateRect(LPRECT rect, int dx, int dy);

PLATFORM_END_C

#endif
