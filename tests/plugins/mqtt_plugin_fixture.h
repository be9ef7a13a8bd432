// What the in-process tests of qzmqtt.dll share: the plug-in loaded by the host and fed by
// the engine, against a broker of the test's own (the system's mosquitto on a free loopback
// port), and its dialog driven through the automation hooks.
#pragma once

#include "mqtt_support.h"
#include "plugin_harness.h"

#include "engine/mux_engine.h"
#include "engine/settings.h"
#include "fixtures/memory_source.h"
#include "fixtures/mqtt/broker.h"
#include "fixtures/mqtt/subscriber.h"
#include "fixtures/recording_output.h"
#include "plugins/host/plugin_list.h"
#include "plugins/qzmqtt/mqtt_dialog.h"

#include <platform/ui/app.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mqtttest {

constexpr uint32_t kItem = PLUGIN_FIRST_COMMAND; // the plug-in's one menu item

std::wstring ControlText(HWND dialog, int id);
// Runs the plug-in's dialog: each action acts on the dialog when it faces the user (first on
// opening, then each time a message box on top of it has closed); a face with no action left
// cancels. Message boxes are answered OK; their texts are returned.
std::vector<std::wstring> RunDialog(std::vector<std::function<void(HWND)>> actions);
// The state line of the dialog, as it shows on opening.
std::wstring DialogState();
bool WaitForState(const std::wstring &part, int timeoutMs = 30000);
std::function<void(HWND)> SetText(int id, const std::wstring &text);
// The steps, then OK.
std::function<void(HWND)> Steps(std::vector<std::function<void(HWND)>> steps);
size_t CountOn(const std::vector<fixtures::MqttMessage> &messages, const std::string &topic);

class MqttPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        settings::NameCompanyKey();
        brokerFolder = folder.root.Host("broker");
        std::filesystem::create_directories(brokerFolder);
        engine.output = new fixtures::RecordingOutput(7);
    }

    void StartBroker(const fixtures::BrokerOptions &options = {}) {
        broker = std::make_unique<fixtures::Broker>(brokerFolder, options);
        ASSERT_TRUE(broker->Running()) << broker->Log();
    }
    void LoadPlugin() {
        folder.Add(ORBIMUX_EXAMPLES_DIR "/qzmqtt.dll");
        ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    }
    // One poll per cycle; the record of each closed cycle with a fix is kept in fixes.
    void Feed(const std::vector<std::vector<std::string>> &cycles) {
        engine.ReplaceSource(new fixtures::MemorySource(fixtures::MemorySource::Cycles(cycles)));
        for (size_t i = 0; i < cycles.size(); ++i) {
            ASSERT_TRUE(engine.Poll());
            if (engine.lastFix.fixQuality != 0)
                fixes.push_back(engine.lastFix);
        }
    }
    std::string ItemText() {
        WCHAR text[128] = L"";
        GetMenuStringW(menu.plugins, kItem, text, 128, MF_BYCOMMAND);
        return plugintest::Utf8(text);
    }

    plugintest::ProgramFolder folder;
    plugintest::FrameMenu menu;
    MuxEngine engine;
    std::string brokerFolder;
    std::unique_ptr<fixtures::Broker> broker;
    std::vector<FixRecord> fixes;
};

} // namespace mqtttest
