/*
 * Drives modal windows from a queue of expected steps. The constructor registers the object with
 * the automation hook, and each event then reaches Handle, which records the window, takes the
 * front step and runs its action if kind and template agree. Steps must be queued before the code
 * that opens the windows runs, since an empty queue counts as a failure. The free functions at the
 * end read the state of dialog controls for use inside those actions.
 */
#include "ui/modal_steps.h"

#include <platform/ui/controls.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace uitest {

namespace {

std::string Describe(AutomationEventKind kind, UINT templateId) {
    switch (kind) {
    case AUTOMATION_DIALOG:
        return "dialog " + std::to_string(templateId);
    case AUTOMATION_MESSAGEBOX:
        return "messagebox";
    case AUTOMATION_FILEDIALOG:
        return "filedialog";
    case AUTOMATION_POPUP:
        return "popup";
    }
    return "?";
}

} // namespace

// The hook keeps a raw pointer to this object, so the object must stay at its address while
// registered. The destructor clears the hook rather than restoring an earlier one, so instances
// must not be nested.
ModalSteps::ModalSteps() { AutomationSetCallback(&ModalSteps::OnEvent, this); }

ModalSteps::~ModalSteps() {
    AutomationSetCallback(nullptr, nullptr);
    for (const Step &step : steps_)
        ADD_FAILURE() << "never faced: " << Describe(step.kind, step.templateId);
}

ModalSteps &ModalSteps::Dialog(UINT templateId, Action action) {
    steps_.push_back({AUTOMATION_DIALOG, templateId, std::move(action)});
    return *this;
}
// Windows without a template are queued with id 0, and Handle compares that id too.
ModalSteps &ModalSteps::MessageBox(Action action) {
    steps_.push_back({AUTOMATION_MESSAGEBOX, 0, std::move(action)});
    return *this;
}
ModalSteps &ModalSteps::FileDialog(Action action) {
    steps_.push_back({AUTOMATION_FILEDIALOG, 0, std::move(action)});
    return *this;
}
ModalSteps &ModalSteps::Popup(Action action) {
    steps_.push_back({AUTOMATION_POPUP, 0, std::move(action)});
    return *this;
}

ModalSteps::Action ModalSteps::Click(int id) {
    return [id](HWND window) { EXPECT_TRUE(AutomationClick(window, id)) << "click " << id; };
}
ModalSteps::Action ModalSteps::Cancel() {
    return [](HWND window) { AutomationCancel(window); };
}

void ModalSteps::OnEvent(const AutomationEvent *event, void *context) {
    static_cast<ModalSteps *>(context)->Handle(*event);
}

void ModalSteps::Handle(const AutomationEvent &event) {
    // Recorded before any matching, so seen also lists unexpected windows and seen.back() can name
    // the current one in the failures below.
    seen.push_back(Describe(event.kind, event.templateId));
    if (event.kind == AUTOMATION_MESSAGEBOX) {
        messages.emplace_back(event.text ? event.text : L"");
        messageTypes.push_back(event.type);
    }
    if (steps_.empty()) {
        ADD_FAILURE() << "unexpected " << seen.back();
        AutomationCancel(event.window);
        return;
    }
    // The step leaves the queue before its action runs, because the action may open another window
    // and re-enter Handle, which must then find the following step at the front.
    Step step = std::move(steps_.front());
    steps_.pop_front();
    // A mismatch still uses up the step, so the next window is compared with the one after it.
    if (step.kind != event.kind || step.templateId != event.templateId) {
        ADD_FAILURE() << "expected " << Describe(step.kind, step.templateId) << ", faced "
                      << seen.back();
        AutomationCancel(event.window);
        return;
    }
    step.action(event.window);
}

bool IsChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
bool IsEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
bool IsVisible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

std::wstring TextOf(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    int length = GetWindowTextLengthW(control);
    // One extra character for the terminator: "4756" has length 4, is read into 5 and is cut back
    // to 4.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    length = GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<size_t>(length));
    return text;
}

bool IsReadOnlyEdit(HWND dialog, int id) {
    // The layer gives no style query; mark the edit with a unique text and find its widget.
    std::wstring previous = TextOf(dialog, id);
    const wchar_t *probe = L"read-only probe 5f3a";
    SetDlgItemTextW(dialog, id, probe);
    bool readOnly = false;
    bool found = false;
    QString wanted = QString::fromWCharArray(probe);
    // The search covers the whole application, so the probe text has to be unique. The three edit
    // classes do not derive from one another and each needs its own cast.
    for (QWidget *widget : QApplication::allWidgets()) {
        if (auto *line = qobject_cast<QLineEdit *>(widget); line && line->text() == wanted) {
            found = true;
            readOnly = line->isReadOnly();
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget);
                   plain && plain->toPlainText() == wanted) {
            found = true;
            readOnly = plain->isReadOnly();
        } else if (auto *rich = qobject_cast<QTextEdit *>(widget);
                   rich && rich->toPlainText() == wanted) {
            found = true;
            readOnly = rich->isReadOnly();
        }
    }
    // Puts the original text back before the check, so the dialog keeps its content even when no
    // widget was found; the result is then false.
    SetDlgItemTextW(dialog, id, previous.c_str());
    EXPECT_TRUE(found) << "no edit widget for control " << id;
    return readOnly;
}

} // namespace uitest
