// The application object and the program's entry.
//
// The program defines one global object derived from CWinApp (its constructor makes it the
// application) and calls AfxWinMain from main. AfxWinMain creates the Qt application,
// starts the automation script when ORBIMUX_UI_SCRIPT is set, runs InitInstance, then Run
// (the message loop, until PostQuitMessage) and ExitInstance, whose result is the exit code.
// When InitInstance fails the loop is skipped and ExitInstance still runs. SIGTERM and
// SIGINT act as the close box: WM_CLOSE to the main window (the quit message without one),
// which also ends every modal loop that runs (see PostQuitMessage). Qt's own texts are in
// Spanish. The profile calls delegate to platform/profile.h under
// HKEY_CURRENT_USER\Software\<company>\<application>.
//
// One program of a name runs per device root: a second start finds the first (a lock and a
// socket in <root>/run/), asks it to bring its main window to the front (a tap on its tray
// icon when it has one) and ends with status 0 before InitInstance, having started nothing.
// While the first is still starting, the second waits for its answer (up to 20 s; then it
// says so and ends with status 1).
#pragma once

#include <platform/ui/wnd.h>

#include <string>

class PLATFORM_API CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    // Dispatches messages until PostQuitMessage, then returns ExitInstance().
    virtual int Run();
    // Default: the code given to PostQuitMessage (0 without one).
    virtual int ExitInstance();

    // The profile's company key; the application name is m_pszAppName.
    void SetRegistryKey(LPCWSTR company);
    UINT GetProfileInt(LPCWSTR section, LPCWSTR entry, int defaultValue);
    std::wstring GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue = nullptr);
    BOOL WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value);
    BOOL WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value);

    // The main window; its destruction posts the quit message (exit code 0).
    CWnd *m_pMainWnd = nullptr;
    std::wstring m_pszAppName; // the program's name without folder and extension by default
    std::wstring m_pszRegistryKey;
    int m_nCmdShow = SW_SHOW;
    HINSTANCE m_hInstance = nullptr;
};

PLATFORM_API CWinApp *AfxGetApp();
PLATFORM_API CWnd *AfxGetMainWnd();
PLATFORM_API HINSTANCE AfxGetInstanceHandle();
// A message box owned by the main window with the application's name as caption.
PLATFORM_API int AfxMessageBox(LPCWSTR text, UINT type = MB_OK);
// The program's entry (see the top of the file).
PLATFORM_API int AfxWinMain(int argc, char **argv);

// Headless running, chosen before AfxWinMain: no display is used (Qt's offscreen platform
// whatever DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM say), no window is shown, there is no
// tray, a message box opens nothing: it is one log line (AfxLogLine) with its text and the
// answer it takes, its default button; a popup menu is dismissed at once (nothing chosen).
// Everything else runs as with a display.
PLATFORM_API void AfxSetHeadless(BOOL on);
PLATFORM_API BOOL AfxIsHeadless();
// Log severities of AfxLogLine (the journal's: error, warning, notice, information).
enum { AFX_LOG_ERROR = 3, AFX_LOG_WARNING = 4, AFX_LOG_NOTICE = 5, AFX_LOG_INFO = 6 };
// One line of the program's log on standard error: "<N>text" when standard error is the
// journal (run by systemd, JOURNAL_STREAM names it), which reads the severity N and strips
// it; "<program>: text" otherwise. Line breaks in text become spaces.
PLATFORM_API void AfxLogLine(int severity, const char *text);

namespace platform::ui {
// Creates the Qt application if the process has none (argv[0] "orbimux"); tests and tools
// that use windows without AfxWinMain call it first. Returns false when no Qt application
// can be made (no display and no platform plug-in).
PLATFORM_API bool EnsureApplication();
// Makes SIGTERM and SIGINT the close box for the rest of the process (AfxWinMain does it;
// tests that run windows without it may). False when the pipe cannot be made.
PLATFORM_API bool InstallCloseSignals();
} // namespace platform::ui
