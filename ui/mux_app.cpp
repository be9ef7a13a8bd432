#include "ui/mux_app.h"

#include "engine/settings.h"
#include "engine/startup.h"
#include "ui/about_dialog.h"
#include "ui/apply_config.h"
#include "ui/main_frame.h"
#include "ui/resource.h"

#include <platform/registry.h>

#include <clocale>

namespace {

// The frame's style value: the document name is added to the title.
constexpr DWORD kFrameStyle = 0x8000u;

// A damaged registry store that the start-up's first calls had healed is said once.
void SayStoreHealed() {
    char notice[1024];
    if (PlatformRegistryNotice(notice, sizeof notice))
        AfxLogLine(AFX_LOG_WARNING, notice);
}

} // namespace

BEGIN_MESSAGE_MAP(MuxApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, &MuxApp::OnAppAbout)
END_MESSAGE_MAP()

MuxApp::MuxApp() : CWinApp(settings::kProfileName) {}

BOOL MuxApp::InitInstance() {
    // Numbers on screen use the device's notation ("12.345678") whatever the host's locale,
    // which the toolkit adopted when it started.
    std::setlocale(LC_NUMERIC, "C");
    RegisterOrbimuxResources();
    SetRegistryKey(settings::kCompanyKey);
    const config::Config *file = config::ProgramConfig();
    if (file)
        config::ApplyBeforeStart(*file);
    const bool started = StartUp(engine);
    SayStoreHealed();
    if (!started)
        return FALSE;
    if (file)
        config::ApplyAfterStart(engine, *file);
    return CreateMainFrame();
}

BOOL MuxApp::CreateMainFrame() {
    RegisterOrbimuxResources();
    auto *frame = new CMainFrame(engine);
    m_pMainWnd = frame;
    if (!frame->LoadFrame(IDR_MAINFRAME, kFrameStyle, nullptr, nullptr)) {
        // A frame whose window was made and destroyed again has deleted itself (and so left
        // the main window pointer); one that never got a window is still ours.
        if (m_pMainWnd == frame)
            delete frame;
        m_pMainWnd = nullptr;
        return FALSE;
    }
    frame->ShowWindow(m_nCmdShow);
    frame->UpdateWindow();
    if (engine.source && frame->HasTrayIcon())
        frame->PostMessage(WM_COMMAND, ID_HIDE, 0);
    return TRUE;
}

CMainFrame *MuxApp::MainFrame() const { return static_cast<CMainFrame *>(m_pMainWnd); }

int MuxApp::ExitInstance() {
    ShutDown(engine);
    return CWinApp::ExitInstance();
}

void MuxApp::OnAppAbout() {
    CAboutDlg about;
    about.DoModal();
}
