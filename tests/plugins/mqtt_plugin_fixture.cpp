#include "mqtt_plugin_fixture.h"

#include "fixtures/wait_until.h"

#include <platform/ui/automation.h>
#include <platform/ui/controls.h>

namespace mqtttest {

using fixtures::MqttMessage;

std::wstring ControlText(HWND dialog, int id) {
    WCHAR text[1024] = L"";
    GetDlgItemTextW(dialog, id, text, 1024);
    return text;
}

// Runs the plug-in's dialog: each action acts on the dialog when it faces the user (first on
// opening, then each time a message box on top of it has closed); a face with no action left
// cancels. Message boxes are answered OK; their texts are returned.
std::vector<std::wstring> RunDialog(std::vector<std::function<void(HWND)>> actions) {
    struct Run {
        std::vector<std::function<void(HWND)>> actions;
        size_t next = 0;
        std::vector<std::wstring> messages;
    } run{std::move(actions)};
    AutomationSetCallback(
        [](const AutomationEvent *event, void *context) {
            auto *run = static_cast<Run *>(context);
            if (event->kind == AUTOMATION_MESSAGEBOX) {
                run->messages.push_back(event->text);
                AutomationClick(event->window, IDOK);
            } else if (event->kind == AUTOMATION_DIALOG &&
                       event->templateId == qzmqtt::IDD_MQTT_SETTINGS &&
                       run->next < run->actions.size()) {
                run->actions[run->next++](event->window);
            } else {
                AutomationCancel(event->window);
            }
        },
        &run);
    DispatchPluginCommand(nullptr, kItem);
    AutomationSetCallback(nullptr, nullptr);
    return run.messages;
}

// The state line of the dialog, as it shows on opening.
std::wstring DialogState() {
    std::wstring state;
    RunDialog({[&](HWND dialog) {
        state = ControlText(dialog, qzmqtt::IDC_MQTT_STATE);
        AutomationCancel(dialog);
    }});
    return state;
}

bool WaitForState(const std::wstring &part, int timeoutMs) {
    return fixtures::WaitUntil([&] { return DialogState().find(part) != std::wstring::npos; },
                               timeoutMs);
}

std::function<void(HWND)> SetText(int id, const std::wstring &text) {
    return [=](HWND dialog) { AutomationSetText(dialog, id, text.c_str()); };
}

std::function<void(HWND)> Steps(std::vector<std::function<void(HWND)>> steps) {
    return [=](HWND dialog) {
        for (const auto &step : steps)
            step(dialog);
        AutomationClick(dialog, IDOK);
    };
}

size_t CountOn(const std::vector<MqttMessage> &messages, const std::string &topic) {
    size_t count = 0;
    for (const MqttMessage &m : messages)
        count += m.topic == topic;
    return count;
}

} // namespace mqtttest
