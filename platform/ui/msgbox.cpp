// MessageBoxW: a modal box with the device's Spanish button texts.
#include "control_widgets.h"
#include "host_widgets.h"
#include "ui_internal.h"

#include <platform/ui/app.h>
#include <platform/ui/automation.h>
#include <platform/ui/msgbox.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <vector>

namespace platform::ui {
namespace {

struct ButtonSpec {
    int id;
    const char *text; // UTF-8
};

std::vector<ButtonSpec> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, "Aceptar"}, {IDCANCEL, "Cancelar"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, "Anular"}, {IDRETRY, "Reintentar"}, {IDIGNORE, "Omitir"}};
    case MB_YESNOCANCEL:
        return {{IDYES, "Sí"}, {IDNO, "No"}, {IDCANCEL, "Cancelar"}};
    case MB_YESNO:
        return {{IDYES, "Sí"}, {IDNO, "No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, "Reintentar"}, {IDCANCEL, "Cancelar"}};
    default:
        return {{IDOK, "Aceptar"}};
    }
}

// The box's procedure: a button's command ends it with that button's identifier.
class BoxProc : public QObject, public WindowProcedure {
public:
    BoxProc(QDialog *dialog, std::vector<int> ids)
        : QObject(dialog), dialog_(dialog), ids_(std::move(ids)) {}
    LRESULT Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND) {
            int id = LOWORD(wParam);
            for (int known : ids_)
                if (known == id) {
                    dialog_->done(id);
                    return 0;
                }
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

private:
    QDialog *dialog_;
    std::vector<int> ids_;
};

QStyle::StandardPixmap IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return QStyle::SP_MessageBoxCritical;
    case MB_ICONQUESTION:
        return QStyle::SP_MessageBoxQuestion;
    case MB_ICONEXCLAMATION:
        return QStyle::SP_MessageBoxWarning;
    case MB_ICONASTERISK:
        return QStyle::SP_MessageBoxInformation;
    default:
        return QStyle::SP_CustomBase;
    }
}

int SeverityOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return AFX_LOG_ERROR;
    case MB_ICONEXCLAMATION:
        return AFX_LOG_WARNING;
    default:
        return AFX_LOG_NOTICE;
    }
}

// Headless: the box is one log line and takes its default button, as a user pressing Enter.
int LogInsteadOfBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    std::vector<ButtonSpec> buttons = ButtonsOf(type);
    size_t defaultIndex = ((type & MB_DEFMASK) >> 8);
    if (defaultIndex >= buttons.size())
        defaultIndex = 0;
    QString message = FromWide(text ? text : L"").simplified();
    QString line = QStringLiteral("\"%1\": %2 [%3]")
                       .arg(caption ? FromWide(caption) : QStringLiteral("Error"), message,
                            QString::fromUtf8(buttons[defaultIndex].text));
    AfxLogLine(SeverityOf(type), line.toUtf8().constData());
    return buttons[defaultIndex].id;
}

} // namespace
} // namespace platform::ui

using namespace platform::ui;

extern "C" {

PLATFORM_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (Headless())
        return LogInsteadOfBox(text, caption, type);
    if (!EnsureApplication()) {
        SetLastError(ERROR_NOT_READY);
        return 0;
    }
    WindowRecord *ownerRecord = owner ? FindWindowRecord(owner) : nullptr;
    QPointer<DialogWidget> box =
        new DialogWidget(ownerRecord ? ownerRecord->widget->window() : nullptr);
    box->setModal(true);
    box->setWindowTitle(caption ? FromWide(caption) : QStringLiteral("Error"));
    HWND hwnd =
        RegisterWindow(box, WindowKind::MessageBox, ownerRecord ? owner : nullptr, 0, WS_POPUP);

    std::vector<ButtonSpec> buttons = ButtonsOf(type);
    std::vector<int> ids;
    bool hasCancel = false;
    for (const ButtonSpec &b : buttons) {
        ids.push_back(b.id);
        hasCancel = hasCancel || b.id == IDCANCEL;
    }
    // Escape: Cancel where there is one, OK for a box with OK alone, nothing otherwise.
    box->escapeId = hasCancel ? IDCANCEL : (buttons.size() == 1 ? IDOK : 0);
    FindWindowRecord(hwnd)->procedure = new BoxProc(box, ids);

    auto *layout = new QVBoxLayout(box);
    auto *row = new QHBoxLayout;
    QStyle::StandardPixmap icon = IconOf(type);
    if (icon != QStyle::SP_CustomBase) {
        auto *iconLabel = new QLabel(box);
        iconLabel->setPixmap(box->style()->standardIcon(icon).pixmap(32, 32));
        iconLabel->setAlignment(Qt::AlignTop);
        row->addWidget(iconLabel);
    }
    QString message = FromWide(text);
    message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    auto *label = new QLabel(message, box);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1);
    layout->addLayout(row);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    size_t defaultIndex = ((type & MB_DEFMASK) >> 8);
    if (defaultIndex >= buttons.size())
        defaultIndex = 0;
    QWidget *defaultButton = nullptr;
    for (size_t i = 0; i < buttons.size(); ++i) {
        HWND button = CreatePushButton(hwnd, box, buttons[i].id, QString::fromUtf8(buttons[i].text),
                                       i == defaultIndex);
        QWidget *w = FindWindowRecord(button)->widget;
        buttonRow->addWidget(w);
        if (i == defaultIndex)
            defaultButton = w;
    }
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    // The box is at most the screen's 240 pixels wide. A wrapped label does not tell a
    // top-level layout the height it needs, so it gets its width fixed and the height that
    // its text takes at that width; otherwise long texts are cut off at the bottom.
    const QMargins margins = layout->contentsMargins();
    int labelWidth = 240 - margins.left() - margins.right();
    if (icon != QStyle::SP_CustomBase)
        labelWidth -= 32 + row->spacing();
    label->setFixedWidth(labelWidth);
    label->setMinimumHeight(label->heightForWidth(labelWidth));
    box->setMaximumWidth(240);
    if (defaultButton)
        defaultButton->setFocus();

    FacedInfo info;
    info.kind = AUTOMATION_MESSAGEBOX;
    info.text = FromWide(text);
    info.type = type;
    SetFacedInfo(hwnd, info);
    if (type & MB_SETFOREGROUND)
        box->activateWindow();
    int result = RunModal(box, hwnd);
    ForgetWindow(hwnd);
    delete box.data();
    bool known = false, hasNo = false;
    for (int id : ids) {
        known = known || id == result;
        hasNo = hasNo || id == IDNO;
    }
    // A box that ends without a button (a quit in flight, its owner destroyed) gives the
    // answer that does least: Cancel, else No, else its first button.
    if (known)
        return result;
    return hasCancel ? IDCANCEL : (hasNo ? IDNO : ids.front());
}

PLATFORM_API BOOL MessageBeep(UINT) {
    if (QApplication::instance())
        QApplication::beep();
    return TRUE;
}

} // extern "C"
