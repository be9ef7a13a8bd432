// Qt events of the layer's windows turned into messages.
#include "host_widgets.h"

#include "ui_internal.h"

#include <platform/ui/controls.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

namespace platform::ui {

// Turns Qt events into window messages sent with CallWindow, and shows each window's pixel image.
// PrepareWindowPixels sizes and erases that image, the WM_PAINT handler draws into it through a
// context, and paintEvent copies it to the widget. DialogWidget turns Escape, the caption's close
// button and Enter into commands, so the dialog's own code decides what they do.
HostWidget::HostWidget(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

QImage &PrepareWindowPixels(WindowRecord *record) {
    QSize size = record->widget->size();
    if (size.isEmpty())
        size = QSize(1, 1);
    // At the screen's resolution: a window on a screen of ratio 2 keeps twice as many pixels
    // each way, and GDI draws on them in the window's own (logical) coordinates.
    const qreal ratio = record->widget->devicePixelRatioF();
    const QSize device(qRound(size.width() * ratio), qRound(size.height() * ratio));
    if (record->pixels.size() != device || record->pixels.devicePixelRatio() != ratio) {
        QImage fresh(device, QImage::Format_RGB32);
        fresh.setDevicePixelRatio(ratio);
        fresh.fill(Qt::white);
        if (!record->pixels.isNull()) {
            QPainter p(&fresh);
            p.drawImage(0, 0, record->pixels);
        }
        record->pixels = fresh;
        record->eraseNext = true;
    }
    if (record->eraseNext && record->background)
        FillWithBrush(record->pixels, record->pixels.rect(), record->background);
    return record->pixels;
}

void HostWidget::paintEvent(QPaintEvent *event) {
    HWND hwnd = HandleOfWidget(this);
    WindowRecord *record = FindWindowRecord(hwnd);
    if (!record)
        return;
    PrepareWindowPixels(record);
    CallWindow(hwnd, WM_PAINT, 0, 0);
    // The WM_PAINT handler may destroy the window, so the earlier pointer must not be used again.
    record = FindWindowRecord(hwnd);
    if (!record)
        return;
    record->eraseNext = false;
    QPainter painter(this);
    painter.drawImage(0, 0, record->pixels);
}

void HostWidget::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    HWND hwnd = HandleOfWidget(this);
    if (hwnd)
        CallWindow(hwnd, WM_SIZE, 0, MAKELPARAM(width(), height()));
}

void HostWidget::closeEvent(QCloseEvent *event) {
    // The window manager's close button: the window decides (by default it gets WM_CLOSE,
    // which destroys it, and the widget then goes later).
    event->ignore();
    HWND hwnd = HandleOfWidget(this);
    if (hwnd)
        CallWindow(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void HostWidget::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    HWND hwnd = HandleOfWidget(this);
    if (hwnd)
        CallWindow(hwnd, WM_SETFOCUS, 0, 0);
}

DialogWidget::DialogWidget(QWidget *parent) : QDialog(parent) {}

void DialogWidget::reject() {
    // Caption close button and Escape: the dialog's own Cancel handling decides.
    HWND hwnd = HandleOfWidget(this);
    // An escapeId of 0 makes the dialog ignore both. QDialog::reject is not called, so the dialog
    // stays open until its command handler closes it.
    if (!hwnd || escapeId == 0)
        return;
    CallWindow(hwnd, WM_COMMAND, MAKEWPARAM(escapeId, BN_CLICKED),
               (LPARAM)FindChildById(hwnd, escapeId));
}

void DialogWidget::PressDefault() {
    HWND hwnd = HandleOfWidget(this);
    if (!hwnd)
        return;
    QWidget *focus = QApplication::focusWidget();
    // A focused push button wins over the default one, but only inside this dialog, as the focus
    // may be in another window.
    if (auto *button = qobject_cast<QPushButton *>(focus); button && isAncestorOf(button)) {
        button->click();
        return;
    }
    int id = IDOK;
    WindowRecord *self = FindWindowRecord(hwnd);
    LRESULT def = self && self->owner ? CallWindow(hwnd, DM_GETDEFID, 0, 0) : 0;
    // The high word tells whether the low word holds an id: 7 with DC_HASDEFID presses control 7,
    // and an answer of 0 keeps IDOK.
    if (HIWORD(def) == DC_HASDEFID)
        id = LOWORD(def);
    HWND button = FindChildById(hwnd, id);
    // A disabled or hidden default button blocks the command; if no control has the id, the
    // command is still sent.
    if (WindowRecord *record = FindWindowRecord(button)) {
        if (!record->widget->isEnabled() || !record->widget->isVisible())
            return;
    }
    CallWindow(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

void DialogWidget::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        reject();
        return;
    // QDialog would click Qt's own default button on Enter, so the key is handled before it gets
    // there.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        PressDefault();
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}

} // namespace platform::ui
