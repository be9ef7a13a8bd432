// The Qt widgets behind the layer's windows. HostWidget carries an application window (a
// CWnd's frame, view or bar): it turns Qt's paint, resize, close and focus events into
// messages and shows the pixels GDI painted. DialogWidget carries a dialog or a message box:
// Escape, Enter and the caption's close button become the commands a dialog expects.
#pragma once

#include "window_table.h"

#include <QDialog>
#include <QWidget>

namespace platform::ui {

class HostWidget : public QWidget {
public:
    explicit HostWidget(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
};

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(QWidget *parent);
    // Identifier Escape and the close button send (0: they do nothing).
    int escapeId = IDCANCEL;
    // Enter: presses the focused push button, or the default one (BS_DEFPUSHBUTTON, else
    // IDOK).
    void PressDefault();
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// Prepares the pixel image of a window for a paint: sized to the widget, erased with its
// background when asked. Returns the image GDI draws on.
QImage &PrepareWindowPixels(WindowRecord *record);
// Fills a rectangle of an image with a brush value (brush handle or system colour index).
void FillWithBrush(QImage &image, const QRect &rect, uintptr_t brush);

} // namespace platform::ui
