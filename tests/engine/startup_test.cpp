// Start-up and shutdown against the real device manager in a temporary device root: the
// routing text, a start without the driver or without the socket library, and the order of
// the shutdown. With a real receiver: end_to_end_test.cpp.
#include "engine/driver_output.h"
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "engine/settings.h"
#include "engine/startup.h"
#include "plugins/host/plugin_list.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/taken_ports.h"
#include "fixtures/stub_plugin.h"

#include <platform/devices.h>
#include <platform/files.h>
#include <platform/sockets.h>
#include <platform/timing.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Records the text of each message box and answers it, so that a modal box does not hold up the
// StartUp call under test. A reopened box is skipped, which keeps one entry per box.
void AnswerBoxes(const AutomationEvent *event, void *context) {
    if (event->kind != AUTOMATION_MESSAGEBOX || event->reopened)
        return;
    // A box without text still adds an empty entry, so the size of the list stays the number of
    // boxes.
    static_cast<std::vector<std::wstring> *>(context)->push_back(event->text ? event->text : L"");
    AutomationClick(event->window, 1);
}

class StartUpTest : public ::testing::Test {
protected:
    // The callback is set before any test calls StartUp, so boxes raised during the start are
    // caught too. A failed assertion here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        AutomationSetCallback(AnswerBoxes, &boxes_);
        settings::NameCompanyKey();
    }
    void TearDown() override {
        // The callback holds a pointer to boxes_, which dies with the fixture, so it is removed
        // first.
        AutomationSetCallback(nullptr, nullptr);
        // The failure switch outlives the engine that met it. Resetting it here covers a test that
        // an assertion ended early.
        PlatformSocketsFailStartup(FALSE);
    }
    // ShutDown's one-second pause on the virtual clock.
    static void QuickShutDown(MuxEngine &engine) {
        PlatformClockUseVirtual(0, nullptr);
        ShutDown(engine);
        PlatformClockUseReal();
    }

    // Members are destroyed in reverse order, so the taken ports are released while the device
    // root still exists.
    fixtures::DeviceRoot root_;
    std::vector<std::wstring> boxes_;
    fixtures::TakenPorts taken_; // another device's COMn:
};

TEST_F(StartUpTest, RoutingTextNamesTheRestoredSourceAndTheOutputPort) {
    // With nothing taken the output gets index 7, as the last test asserts; with 7 and 6 gone it
    // moves down to 5.
    taken_.Take(7);
    taken_.Take(6); // the output gets COM5
    struct Case {
        int lastLocal;
        const WCHAR *expected;
    };
    const Case cases[] = {
        {-1, L"NULL -> COM5"}, {3, L"NULL -> COM5"}, // COM3 cannot be opened
    };
    for (const Case &c : cases) {
        // Written before StartUp, which reads it to restore the source.
        settings::WriteLastLocal(c.lastLocal);
        MuxEngine engine;
        ASSERT_TRUE(StartUp(engine));
        EXPECT_EQ(std::wstring(c.expected), engine.statusText.c_str()) << c.lastLocal;
        EXPECT_EQ(nullptr, engine.source) << c.lastLocal;
        EXPECT_EQ(1, engine.windowVisible);
        EXPECT_FALSE(engine.IsLogOpen());
        // Frees COM5 again; without it the second case would find the port in use and its text
        // would differ.
        QuickShutDown(engine);
        EXPECT_EQ(nullptr, engine.source);
        EXPECT_EQ(nullptr, engine.output);
        EXPECT_TRUE(engine.statusText.IsEmpty());
    }
    // A remembered port that cannot be opened is passed over silently, without a message box.
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(StartUpTest, WithoutTheDriverTheEngineRunsOnANullOutput) {
    // Takes every index from 0 to 9, so that no port is left for the driver.
    for (int n = 0; n <= 9; ++n)
        taken_.Take(n);
    MuxEngine engine;
    ASSERT_TRUE(StartUp(engine));
    ASSERT_NE(nullptr, engine.output);
    // The output exists but is not a DriverOutput, so code that uses engine.output needs no null
    // check even here. The user is told by one box and the start still succeeds.
    EXPECT_EQ(nullptr, dynamic_cast<DriverOutput *>(engine.output));
    EXPECT_EQ(std::wstring(L"NULL -> COM0"), engine.statusText.c_str());
    EXPECT_EQ(1u, boxes_.size());
    QuickShutDown(engine);
}

TEST_F(StartUpTest, AFailingSocketLibraryEndsTheStartWithNothingCreated) {
    PlatformSocketsFailStartup(TRUE);
    MuxEngine engine;
    EXPECT_FALSE(StartUp(engine));
    EXPECT_EQ(nullptr, engine.output);
    EXPECT_EQ(nullptr, engine.source);
    EXPECT_TRUE(boxes_.empty());
    // ShutDown must also cope with an engine whose start failed and which has neither source nor
    // output.
    QuickShutDown(engine);
    HANDLE port = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, port) << "no driver was started";
}

// Shutdown order, seen from the collaborators.
std::vector<std::string> *order = nullptr;

// Nothing keeps the pointer that new returns: the base class links the object into ConnectionList,
// and Destroy both unlinks and frees it through the destructor.
class Connection : public OutputConnection {
public:
    explicit Connection(std::string name) : name_(std::move(name)) {}
    void Destroy() override {
        order->push_back(name_ + ".Destroy");
        delete this;
    }

private:
    std::string name_;
};

struct Plugin {
    PluginNode node;
};
// Logs the tick count, which shows whether the unload came before or after the pause. Returning
// null leaves the caller no module to free.
HMODULE UnloadPlugin(PluginNode *) {
    order->push_back("plugin.Unload@" + std::to_string(GetTickCount()));
    return nullptr;
}
const PluginOps kPluginOps = fixtures::StubPluginOps(UnloadPlugin);

class WatchedSource : public fixtures::MemorySource {
public:
    WatchedSource() : MemorySource({}) {}
    // Probes the port at the moment the source is destroyed, which shows whether the output is
    // still up by then.
    ~WatchedSource() override {
        HANDLE port = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        order->push_back("source.Destroy@" + std::to_string(GetTickCount()) +
                         (port != INVALID_HANDLE_VALUE ? " port up" : " port gone"));
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
    }
};

TEST_F(StartUpTest, ShutDownRemovesConnectionsAndPluginsThenPausesThenSourceAndOutput) {
    std::vector<std::string> seen;
    order = &seen;
    MuxEngine engine;
    ASSERT_TRUE(StartUp(engine));
    // The probes open COM7: by name, so the output must really have that index.
    ASSERT_EQ(7, engine.output->portIndex);
    // Nothing is leaked by this assignment, since LastLocal is unset and StartUp restored no
    // source.
    engine.source = new WatchedSource;
    new Connection("A");
    new Connection("B");
    // The plug-in lives on the stack, so unloading may unlink the node but must not delete it.
    Plugin plugin{{&kPluginOps, nullptr}};
    PluginList = &plugin.node;

    // Switched only after StartUp, so the clock reads exactly 10000 when ShutDown begins and the
    // one-second pause brings it to 11000.
    PlatformClockUseVirtual(10000, nullptr);
    ShutDown(engine);
    PlatformClockUseReal();
    // Cleared because seen is a local variable, and only after ShutDown, whose callbacks still
    // write through the pointer.
    order = nullptr;

    // Connections go newest first, B before A. The plug-in unloads before the pause, at 10000, and
    // the source goes after it, at 11000, with the port still open to callers.
    const std::vector<std::string> expected = {"B.Destroy", "A.Destroy", "plugin.Unload@10000",
                                               "source.Destroy@11000 port up"};
    EXPECT_EQ(expected, seen);
    EXPECT_EQ(nullptr, ConnectionList);
    EXPECT_EQ(nullptr, PluginList);
    EXPECT_EQ(nullptr, engine.output);
    HANDLE port = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, port) << "the driver is gone";
}

} // namespace
