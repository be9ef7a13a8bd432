// What the parts of the windowing layer call of each other (not part of the public API).
#pragma once

#include "window_table.h"

#include <QPixmap>
#include <QString>

#include <functional>

class QDialog;
class QMenuBar;
class QWidget;
struct AutomationEvent;

namespace platform::ui {

// Headless running (headless.cpp): AfxSetHeadless was called.
bool Headless();

// Timers (timers.cpp).
void KillWindowTimers(HWND hwnd);

// The stack of modal windows the user faces (modal.cpp). RunModal shows the dialog, tells
// the automation hook once its loop runs, runs QDialog::exec and tells the hook about the
// window below when it ends. Returns exec's result.
// While a quit is in flight it returns QDialog::Rejected at once without showing anything.
int RunModal(QDialog *dialog, HWND hwnd);
// Ends every modal loop that runs (dialogs and boxes rejected, popups dismissed), innermost
// first; each returns as its caller's stack unwinds.
void EndModalLoops();
void PushModal(HWND hwnd);
void PopModal(HWND hwnd);
HWND TopModal();

// Automation (automation.cpp, script.cpp).
void AutomationFaced(HWND hwnd, bool reopened);
void StartScriptFromEnvironment();
// Called when the application's loop has ended: fails the run if the script is unfinished.
// Returns the exit code to use (3 on failure, else exitCode).
int FinishScript(int exitCode);
// The main window for "after N: command / close".
HWND ScriptMainWindow();

// Message boxes, file dialogs, popups report their event details for the hook.
struct FacedInfo {
    int kind = 0; // AutomationEventKind
    UINT templateId = 0;
    QString text;
    UINT type = 0;
};
void SetFacedInfo(HWND hwnd, const FacedInfo &info);
const FacedInfo *GetFacedInfo(HWND hwnd);

// Menus (menus.cpp): popup automation.
bool ChoosePopupItem(HWND popup, int position);
bool CancelPopup(HWND popup);
// File dialog automation (filedialog.cpp).
bool ChooseFileInDialog(HWND dialog, const QString &devicePath);
bool CancelFileDialog(HWND dialog);
// Tray (shell.cpp). Whether a tray host takes icons: ORBIMUX_TRAY=none says no and
// ORBIMUX_TRAY=simulated yes (icons are kept, nothing is shown), whatever the desktop has;
// otherwise Qt's answer.
bool TrayIconAvailable();
// Whether hwnd has an icon in the tray.
bool HasTrayIcon(HWND hwnd);
// The main window to the front for a second start of the program: a tap on its tray icon
// when it has one (its own handler shows it), else shown and raised here.
void BringMainWindowToFront();

// Dialog units to pixels for the dialog font.
int DialogUnitsX(int units);
int DialogUnitsY(int units);

// The application's message loop (message_queue.cpp): runs until PostQuitMessage.
void RunMessageLoop();
bool QuitPending();
// PostQuitMessage was called and neither the application's loop nor a pump has taken the
// quit yet: modal loops end and none starts.
bool QuitInFlight();
int QuitCode();

// Menus (menus.cpp): a menu bar showing menu, whose chosen commands are posted to owner
// as WM_COMMAND; it follows later changes of the menu and its popups.
void FillMenuBar(QMenuBar *bar, HMENU menu, HWND owner);

// The script's side of an event (script.cpp).
void ScriptOnEvent(const AutomationEvent &event);

// The image of icon resource id closest to the size (shell.cpp); null when there is none.
QPixmap IconPixmap(UINT id, int width, int height);

} // namespace platform::ui
