// qzabout.dll, the SDK's worked example: its item in the help popup and the message box it
// shows before and after the engine closed a cycle.
#include "plugin_harness.h"

#include "engine/mux_engine.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"

#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using fixtures::Sentence;

struct Box {
    std::string text;
    UINT type;
};

// Answers every message box with OK and keeps what it showed.
void AnswerBoxes(const AutomationEvent *event, void *context) {
    if (event->kind != AUTOMATION_MESSAGEBOX)
        return;
    static_cast<std::vector<Box> *>(context)->push_back(
        {plugintest::Utf8(event->text), event->type});
    AutomationClick(event->window, IDOK);
}

} // namespace

TEST(AboutPlugin, ShowsTheLastPositionAndTheRoutingTextOfTheEngine) {
    plugintest::ProgramFolder folder;
    plugintest::FrameMenu menu;
    folder.Add(ORBIMUX_EXAMPLES_DIR "/qzabout.dll");
    ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
    EXPECT_EQ(plugintest::MenuItems(menu.help),
              (std::vector<std::string>{"57664 &Acerca de Orbimux...", "33001 ",
                                        "32800 Última posición..."}));
    EXPECT_EQ(plugintest::MenuItems(menu.plugins).size(), 2u);

    std::vector<Box> boxes;
    AutomationSetCallback(AnswerBoxes, &boxes);
    DispatchPluginCommand(nullptr, 32800);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Todavía no hay ninguna posición.");

    MuxEngine engine;
    engine.output = new fixtures::RecordingOutput(7);
    engine.statusText.Assign(L"COM2 -> COM7");
    engine.ReplaceSource(new fixtures::MemorySource(
        {Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
         Sentence("GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W")}));
    ASSERT_TRUE(engine.Poll());
    DispatchPluginCommand(nullptr, 32801); // not its item
    DispatchPluginCommand(nullptr, 32800);
    AutomationSetCallback(nullptr, nullptr);
    ASSERT_EQ(boxes.size(), 2u);
    // The decimal separator is the user's locale's.
    EXPECT_TRUE(std::regex_search(
        boxes[1].text, std::regex("^Latitud: 48[.,]117300\nLongitud: 11[.,]516667\n"
                                  "Altitud: 545 m\nSatélites: 8\n\nRuta: COM2 -> COM7$")))
        << boxes[1].text;
    UnloadPlugins();
}
