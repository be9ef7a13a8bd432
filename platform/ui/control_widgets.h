// Dialog controls on Qt widgets: creation from a template item and each control's
// messages. The layer's procedures answer the control messages of platform/ui/controls.h.
#pragma once

#include "window_table.h"

#include <platform/ui/resources.h>

namespace platform::ui {

// Creates the control of a template item inside a dialog's widget; returns its handle, or
// NULL for an unknown class.
HWND CreateDialogControl(HWND dialog, QWidget *dialogWidget, const DialogItemTemplate &item);
// Creates a push button (message boxes and caption OK buttons use it).
HWND CreatePushButton(HWND dialog, QWidget *dialogWidget, int id, const QString &text,
                      bool isDefault);
// Presses a control as a user's click would (buttons only). False for other controls.
bool ClickControl(HWND control);

} // namespace platform::ui
