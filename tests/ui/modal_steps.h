// Acts on the modal windows of a flow as they come up, through the automation hook: a queue
// of expected windows (a dialog template, a message box, the file dialog, a popup menu),
// each with what to do there. A window that comes while another one is expected, or after
// the queue is done, fails the test and is cancelled, so that a wrong flow ends instead of
// waiting for a user.
#pragma once

#include <platform/ui/automation.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace uitest {

class ModalSteps {
public:
    using Action = std::function<void(HWND window)>;

    // Installs the hook; the destructor removes it and fails for steps never reached.
    ModalSteps();
    ~ModalSteps();
    ModalSteps(const ModalSteps &) = delete;
    ModalSteps &operator=(const ModalSteps &) = delete;

    // The next window is dialog template id (newly open, or faced again after a window on
    // top of it closed).
    ModalSteps &Dialog(UINT templateId, Action action);
    // The next window is a message box; its text and type are recorded.
    ModalSteps &MessageBox(Action action);
    ModalSteps &FileDialog(Action action);
    ModalSteps &Popup(Action action);

    // Texts of the message boxes seen so far, and their MB_ types.
    std::vector<std::wstring> messages;
    std::vector<UINT> messageTypes;
    // One line per window faced: "dialog 132", "messagebox", "filedialog", "popup".
    std::vector<std::string> seen;

    // Common actions.
    static Action Click(int id);
    static Action Cancel();

private:
    struct Step {
        AutomationEventKind kind;
        UINT templateId;
        Action action;
    };
    static void OnEvent(const AutomationEvent *event, void *context);
    void Handle(const AutomationEvent &event);
    std::deque<Step> steps_;
};

// Whether the check box or radio button id of a dialog is marked.
bool IsChecked(HWND dialog, int id);
bool IsEnabled(HWND dialog, int id);
bool IsVisible(HWND dialog, int id);
std::wstring TextOf(HWND dialog, int id);
// Whether the edit id of a dialog takes no typing (read-only), found through its widget.
bool IsReadOnlyEdit(HWND dialog, int id);

} // namespace uitest
