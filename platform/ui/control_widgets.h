// Dialog controls on Qt widgets: creation from a template item and each control's
// messages. The layer's procedures answer the control messages of platform/ui/controls.h.
#pragma once

#include "window_table.h"

#include <platform/ui/resources.h>

#include <QObject>
#include <QString>

namespace platform::ui {

// What the control procedures share.
inline QString TextArg(LPARAM lParam) { return FromWide(reinterpret_cast<LPCWSTR>(lParam)); }
inline LRESULT GetTextInto(const QString &text, WPARAM wParam, LPARAM lParam) {
    return CopyToWide(text, reinterpret_cast<LPWSTR>(lParam), (int)wParam);
}
inline LRESULT TextLength(const QString &text) { return (LRESULT)text.toStdWString().size(); }

// A control's procedure lives as a child of its widget and goes with it.
class ControlProc : public QObject, public WindowProcedure {
public:
    explicit ControlProc(QWidget *widget) : QObject(widget) {}
};

// Creates an edit control (single- or multi-line, by ES_MULTILINE) of a template item.
HWND CreateEditControl(HWND dialog, QWidget *dialogWidget, const DialogItemTemplate &item,
                       DWORD style, int id, QWidget **widget);

// Creates the control of a template item inside a dialog's widget; returns its handle, or
// NULL for an unknown class.
HWND CreateDialogControl(HWND dialog, QWidget *dialogWidget, const DialogItemTemplate &item);
// Creates a push button (message boxes and caption OK buttons use it).
HWND CreatePushButton(HWND dialog, QWidget *dialogWidget, int id, const QString &text,
                      bool isDefault);
// Presses a control as a user's click would (buttons only). False for other controls.
bool ClickControl(HWND control);

} // namespace platform::ui
