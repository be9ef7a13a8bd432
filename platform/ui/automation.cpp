// The in-process automation hook and the actions a test (or the script) takes.
#include "control_widgets.h"
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/automation.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace platform::ui {
namespace {

// Lets a test or the script act on windows as a user would, by window handle and control id. When
// a modal window is faced, AutomationFaced builds one event from its recorded text, type and
// template and hands it to the registered callback, then to the script. The exported actions look
// up the window, then work through clicks, control messages and key events, or through the popup
// and file dialog helpers. The callback and its context are the state kept between calls.
AutomationCallback callback = nullptr;
void *callbackContext = nullptr;

// Sets ERROR_CONTROL_ID_NOT_FOUND only when the window itself passed its check. AutomationClick
// does its own lookup, because there a missing button need not be an error.
HWND Control(HWND window, int id) {
    if (!CheckWindow(window))
        return nullptr;
    HWND control = FindChildById(window, id);
    if (!control)
        SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return control;
}

} // namespace

void AutomationFaced(HWND hwnd, bool reopened) {
    if (TopModal() != hwnd)
        return; // closed again, or another window came on top meanwhile
    const FacedInfo *info = GetFacedInfo(hwnd);
    if (!info)
        return;
    // The event borrows this string's buffer, so the string must live until both receivers below
    // have returned; a receiver that keeps the text has to copy it.
    std::wstring text = info->text.toStdWString();
    AutomationEvent event{static_cast<AutomationEventKind>(info->kind),
                          hwnd,
                          info->templateId,
                          text.c_str(),
                          info->type,
                          reopened ? TRUE : FALSE};
    if (callback)
        callback(&event, callbackContext);
    // The callback may already have answered and closed the window, and the script is then not
    // told of it. Nothing is read through info after the callback.
    if (FindWindowRecord(hwnd))
        ScriptOnEvent(event);
}

} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API void AutomationSetCallback(AutomationCallback cb, void *context) {
    callback = cb;
    callbackContext = context;
}

PLATFORM_API HWND AutomationTopWindow(void) { return TopModal(); }

PLATFORM_API BOOL AutomationClick(HWND window, int id) {
    WindowRecord *record = CheckWindow(window);
    if (!record)
        return FALSE;
    HWND control = FindChildById(window, id);
    // A control that exists decides the result: a disabled OK button gives FALSE and does not fall
    // through to the caption command.
    if (control)
        return ClickControl(control) ? TRUE : FALSE;
    // A dialog without that button: OK and Cancel still come from its caption.
    if (record->kind == WindowKind::Dialog && (id == IDOK || id == IDCANCEL)) {
        CallWindow(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        return TRUE;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return FALSE;
}

PLATFORM_API BOOL AutomationSetCheck(HWND window, int id, BOOL checked) {
    HWND control = Control(window, id);
    if (!control)
        return FALSE;
    // Only the mark changes: no BN_CLICKED is sent and other radio buttons keep theirs.
    // AutomationClick runs the whole click.
    SendMessageW(control, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

PLATFORM_API BOOL AutomationSelect(HWND window, int id, int index) {
    HWND control = Control(window, id);
    if (!control)
        return FALSE;
    if (SendMessageW(control, CB_SETCURSEL, (WPARAM)index, 0) == CB_ERR)
        return FALSE;
    // CB_SETCURSEL does not notify the owner, so the notification a user's choice would cause is
    // sent here. An index outside the list, such as -1, clears the selection and has already
    // returned FALSE.
    NotifyParent(control, CBN_SELCHANGE);
    return TRUE;
}

PLATFORM_API BOOL AutomationSetText(HWND window, int id, LPCWSTR text) {
    HWND control = Control(window, id);
    if (!control)
        return FALSE;
    return SetWindowTextW(control, text);
}

PLATFORM_API BOOL AutomationPressKey(HWND window, int virtualKey) {
    WindowRecord *record = CheckWindow(window);
    if (!record)
        return FALSE;
    int key = virtualKey == VK_RETURN   ? Qt::Key_Return
              : virtualKey == VK_ESCAPE ? Qt::Key_Escape
                                        : 0;
    if (!key) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QWidget *target = QApplication::focusWidget();
    // The key goes to the focused widget only if that lies inside this window; otherwise focus
    // elsewhere would send the key to another window.
    if (!target || !record->widget->isAncestorOf(target))
        target = record->widget;
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    return TRUE;
}

PLATFORM_API BOOL AutomationChooseFile(HWND fileDialog, LPCWSTR devicePath) {
    return ChooseFileInDialog(fileDialog, FromWide(devicePath)) ? TRUE : FALSE;
}

PLATFORM_API BOOL AutomationChoosePopupItem(HWND popup, int position) {
    return ChoosePopupItem(popup, position) ? TRUE : FALSE;
}

PLATFORM_API BOOL AutomationCancel(HWND window) {
    WindowRecord *record = CheckWindow(window);
    if (!record)
        return FALSE;
    switch (record->kind) {
    case WindowKind::Popup:
        return CancelPopup(window) ? TRUE : FALSE;
    case WindowKind::FileDialog:
        return CancelFileDialog(window) ? TRUE : FALSE;
    case WindowKind::Dialog:
    case WindowKind::MessageBox:
        if (auto *dialog = dynamic_cast<DialogWidget *>(record->widget.data())) {
            dialog->reject();
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

PLATFORM_API BOOL AutomationSaveScreenshot(HWND hwnd, const char *hostPath) {
    WindowRecord *record = CheckWindow(hwnd);
    if (!record || !hostPath)
        return FALSE;
    QWidget *window = record->widget->window();
    QPixmap shot;
    QScreen *screen = window->screen();
    // A screen grab needs a real, visible window. In the other cases, or when the platform yields
    // no image, the widget tree is painted into the pixmap instead.
    if (screen && QGuiApplication::platformName() != QLatin1String("offscreen") &&
        window->isVisible())
        shot = screen->grabWindow(window->winId());
    if (shot.isNull())
        shot = window->grab();
    return shot.save(QString::fromUtf8(hostPath), "PNG") ? TRUE : FALSE;
}

} // extern "C"
