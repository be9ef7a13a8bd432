// The application object: owns the multiplexer engine and runs start-up and the exit step.
// One instance per program (the program's global), constructed at load time.
#pragma once

#include "engine/mux_engine.h"

#include <platform/ui/app.h>

class CMainFrame;

class MuxApp : public CWinApp {
public:
    MuxApp();

    MuxEngine engine;

    // Company key "Valdor Software", the engine's StartUp, then CreateMainFrame. FALSE (and
    // no window) when the engine cannot start.
    BOOL InitInstance() override;
    // The engine's ShutDown, then the default exit, whose result is the exit code.
    int ExitInstance() override;

    // Creates the main frame from resource 128 as the main window, shows and paints it, and
    // when the engine restored a source posts the hide command, so the window goes to the
    // tray at the first turn of the message loop (without a tray icon it stays on screen,
    // since nothing could bring it back). FALSE when the frame cannot be created.
    BOOL CreateMainFrame();

    CMainFrame *MainFrame() const;

protected:
    void OnAppAbout();

    DECLARE_MESSAGE_MAP()
};
