/* The automation hook: acting on modal windows as they open, for tests and scripts.
 *
 * In process, a test registers a callback. It is called on the UI thread, inside the
 * window's own modal loop, each time a modal dialog, message box, file dialog or popup
 * menu becomes the window the user faces: when it has just opened, or again when a window
 * above it has just closed (reopened TRUE). The callback (or anything later: a timer, a
 * posted message) acts with the calls below, exactly as a user would: a click on a plain
 * check box does not change its mark, a grayed menu item cannot be chosen.
 *
 * For the real program the layer reads a script instead: when the environment variable
 * ORBIMUX_UI_SCRIPT names a file, its lines are taken in order and each waits for its
 * event, then acts; every event seen and action done is appended as one line to the file
 * named by ORBIMUX_UI_TRANSCRIPT. A line that meets an event it does not match, or a script
 * left unfinished when the program exits, ends the program with status 3 and a message on
 * standard error naming the line. Lines:
 *     dialog 132: check 1003 on; click 1000
 *     dialog 134: select 1004 3; text 1041 9600; click 1
 *     messagebox: click 1
 *     filedialog: choose \Host\tmp\track.log        (or: filedialog: cancel)
 *     popup: choose 1                               (position; or: popup: cancel)
 *     after 1500: command 32772                     (WM_COMMAND to the main window)
 *     after 500: close                              (WM_CLOSE to the main window)
 *     dialog 136:                                   (no action)
 * "# ..." starts a comment; blank lines are skipped. */
#ifndef PLATFORM_UI_AUTOMATION_H
#define PLATFORM_UI_AUTOMATION_H

#include <platform/ui/messages.h>

typedef enum AutomationEventKind {
    AUTOMATION_DIALOG = 1,
    AUTOMATION_MESSAGEBOX = 2,
    AUTOMATION_FILEDIALOG = 3,
    AUTOMATION_POPUP = 4
} AutomationEventKind;

typedef struct AutomationEvent {
    AutomationEventKind kind;
    HWND window;     /* the dialog, box, file dialog or popup */
    UINT templateId; /* dialog template identifier; 0 for the others */
    LPCWSTR text;    /* message box text, dialog caption; valid during the call */
    UINT type;       /* message box MB_ type */
    BOOL reopened;   /* faced again because a window above it closed */
} AutomationEvent;

typedef void (*AutomationCallback)(const AutomationEvent *event, void *context);

#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B

PLATFORM_BEGIN_C

/* Installs (NULL: removes) the callback. */
PLATFORM_API void AutomationSetCallback(AutomationCallback callback, void *context);
/* The modal window the user faces now (NULL when only ordinary windows are open). */
PLATFORM_API HWND AutomationTopWindow(void);

/* Presses the button id of a dialog or message box as a click would. FALSE when there is
 * no such enabled, visible button. */
PLATFORM_API BOOL AutomationClick(HWND window, int id);
/* Sets a check box or radio button mark, a combo box selection (with CBN_SELCHANGE) or a
 * control's text. */
PLATFORM_API BOOL AutomationSetCheck(HWND window, int id, BOOL checked);
PLATFORM_API BOOL AutomationSelect(HWND window, int id, int index);
PLATFORM_API BOOL AutomationSetText(HWND window, int id, LPCWSTR text);
/* A key press (VK_RETURN, VK_ESCAPE) on the window that has the focus inside window. */
PLATFORM_API BOOL AutomationPressKey(HWND window, int virtualKey);
/* File dialog: choose a device path (checked against OFN_FILEMUSTEXIST) or cancel. */
PLATFORM_API BOOL AutomationChooseFile(HWND fileDialog, LPCWSTR devicePath);
/* Popup menu: choose the item at position. FALSE (menu stays open) for a grayed item, a
 * separator, a popup or a position out of range. */
PLATFORM_API BOOL AutomationChoosePopupItem(HWND popup, int position);
/* Dismisses a popup menu or file dialog; for a dialog or message box, Escape. */
PLATFORM_API BOOL AutomationCancel(HWND window);

/* Tray icon: a test may pretend that a tray host runs, and click the icon (uID of hwnd). */
PLATFORM_API void AutomationSetTrayAvailable(BOOL available);
PLATFORM_API BOOL AutomationClickTrayIcon(HWND hwnd, UINT id);
/* Tip text of the tray icon (hwnd, id); 0 when there is none. */
PLATFORM_API int AutomationGetTrayTip(HWND hwnd, UINT id, LPWSTR text, int count);

/* Saves what the screen shows of the window (its own pixels when the platform has no
 * screen to grab) as PNG at a host path. */
PLATFORM_API BOOL AutomationSaveScreenshot(HWND hwnd, const char *hostPath);

PLATFORM_END_C

#endif
