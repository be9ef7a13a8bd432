// The application object, the Qt application under it, and the program's entry.
#include "single_instance.h"
#include "ui_internal.h"

#include <platform/profile.h>
#include <platform/ui/app.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace platform::ui {
namespace {

CWinApp *theApp = nullptr;
int qtArgc = 1;
char qtName[] = "orbimux";
char *qtArgvDefault[] = {qtName, nullptr};
char **qtArgv = qtArgvDefault;

std::wstring BaseName(const char *path) {
    std::string p = path ? path : "";
    size_t slash = p.find_last_of('/');
    if (slash != std::string::npos)
        p = p.substr(slash + 1);
    size_t dot = p.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        p = p.substr(0, dot);
    return QString::fromLocal8Bit(p.c_str()).toStdWString();
}

int signalPipe[2] = {-1, -1};

void OnCloseSignal(int) {
    int saved = errno;
    char c = 1;
    ssize_t ignored = write(signalPipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

// Loads Qt's own Spanish texts (standard buttons, the file dialog, edit menus), so that
// nothing a user sees is in English. Without the translation files Qt keeps its English.
void LoadToolkitTranslation(QApplication *application) {
    static QTranslator translator;
    if (translator.load(QStringLiteral("qtbase_es"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        application->installTranslator(&translator);
}

} // namespace

bool EnsureApplication() {
    if (QCoreApplication *core = QCoreApplication::instance())
        return qobject_cast<QApplication *>(core) != nullptr;
    // Without any display the layer runs headless rather than abort in Qt; asked to run
    // headless it uses no display whatever the environment names.
    if (Headless() || (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
                       !std::getenv("WAYLAND_DISPLAY")))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication *application = new QApplication(qtArgc, qtArgv);
    // A closed last window must not end any loop: the message loop ends on PostQuitMessage.
    application->setQuitOnLastWindowClosed(false);
    LoadToolkitTranslation(application);
    StartScriptFromEnvironment();
    return true;
}

// SIGTERM and SIGINT as the close box. The handler only writes a byte to a pipe; a notifier
// on the UI thread, which runs in every loop (the application's, a modal one, a pump), posts
// WM_CLOSE to the main window, or the quit message while there is none (a start-up still
// under way then ends as soon as it can). Installed once and kept for the process's life.
bool InstallCloseSignals() {
    if (signalPipe[0] >= 0)
        return true;
    if (!EnsureApplication() || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        while (read(signalPipe[0], buffer, sizeof buffer) > 0) {
        }
        CWnd *main = AfxGetMainWnd();
        if (main && main->m_hWnd)
            PostMessageW(main->m_hWnd, WM_CLOSE, 0, 0);
        else
            PostQuitMessage(0);
    });
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

} // namespace platform::ui

using namespace platform::ui;

CWinApp::CWinApp(LPCWSTR appName) {
    if (appName)
        m_pszAppName = appName;
    theApp = this;
}

CWinApp::~CWinApp() {
    if (theApp == this)
        theApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    RunMessageLoop();
    // A close that came before the main window existed ended the loop with the window still
    // there: it goes now, as the close would have taken it.
    if (m_pMainWnd && m_pMainWnd->m_hWnd)
        m_pMainWnd->DestroyWindow();
    return ExitInstance();
}

int CWinApp::ExitInstance() { return QuitCode(); }

void CWinApp::SetRegistryKey(LPCWSTR company) {
    m_pszRegistryKey = company ? company : L"";
    ProfileSetRegistryKey(m_pszRegistryKey.c_str());
    if (!m_pszAppName.empty())
        ProfileSetApplicationName(m_pszAppName.c_str());
}

UINT CWinApp::GetProfileInt(LPCWSTR section, LPCWSTR entry, int defaultValue) {
    return ProfileGetInt(section, entry, defaultValue);
}

std::wstring CWinApp::GetProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR defaultValue) {
    std::vector<WCHAR> buffer(256);
    DWORD length =
        ProfileGetString(section, entry, defaultValue, buffer.data(), (DWORD)buffer.size());
    if (length + 1 > buffer.size()) {
        buffer.resize(length + 1);
        length =
            ProfileGetString(section, entry, defaultValue, buffer.data(), (DWORD)buffer.size());
    }
    return std::wstring(buffer.data(), wcsnlen(buffer.data(), buffer.size()));
}

BOOL CWinApp::WriteProfileInt(LPCWSTR section, LPCWSTR entry, int value) {
    return ProfileWriteInt(section, entry, value);
}

BOOL CWinApp::WriteProfileString(LPCWSTR section, LPCWSTR entry, LPCWSTR value) {
    return ProfileWriteString(section, entry, value);
}

PLATFORM_API CWinApp *AfxGetApp() { return theApp; }
PLATFORM_API CWnd *AfxGetMainWnd() { return theApp ? theApp->m_pMainWnd : nullptr; }
PLATFORM_API HINSTANCE AfxGetInstanceHandle() { return theApp ? theApp->m_hInstance : nullptr; }

PLATFORM_API int AfxMessageBox(LPCWSTR text, UINT type) {
    CWnd *main = AfxGetMainWnd();
    LPCWSTR caption =
        theApp && !theApp->m_pszAppName.empty() ? theApp->m_pszAppName.c_str() : nullptr;
    return ::MessageBoxW(main ? main->m_hWnd : nullptr, text, caption, type);
}

PLATFORM_API int AfxWinMain(int argc, char **argv) {
    if (argc > 0 && argv) {
        qtArgc = argc;
        qtArgv = argv;
    }
    CWinApp *app = theApp;
    if (!app) {
        std::fprintf(stderr, "orbimux: no application object\n");
        return 1;
    }
    if (app->m_pszAppName.empty())
        app->m_pszAppName = BaseName(argc > 0 && argv ? argv[0] : "orbimux");
    // A second start for the same device root shows the running program and starts nothing.
    SingleInstance instance;
    switch (instance.TryClaim(app->m_pszAppName)) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::BroughtToFront:
        return 0;
    case SingleInstance::Claim::NoAnswer:
        return 1;
    }
    if (!EnsureApplication()) {
        std::fprintf(stderr, "orbimux: cannot start the user interface\n");
        return 1;
    }
    InstallCloseSignals();
    instance.Serve();
    int code;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && app->m_pMainWnd->m_hWnd)
            app->m_pMainWnd->DestroyWindow();
        code = app->ExitInstance();
    } else {
        instance.StartedUp();
        code = app->Run();
    }
    return FinishScript(code);
}
