// The IP connection dialog run headless through the automation hook: its initial state for
// both directions, the plain buttons, the port conversion, and AddOutputConnection with a
// loopback peer.
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "engine/udp_output.h"
#include "fixtures/device_root.h"
#include "fixtures/udp_peer.h"
#include "ui/ip_connection_dialog.h"
#include "ui/modal_steps.h"

#include <platform/sockets.h>
#include <platform/ui/app.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using uitest::IsChecked;
using uitest::IsEnabled;
using uitest::ModalSteps;

namespace {

// Winsock runs for the span of each test. The connection list is global, so whatever a test added
// is destroyed before the next one counts entries, and this happens while Winsock is still
// started.
class IpDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    }
    void TearDown() override {
        DestroyAllConnections();
        WSACleanup();
    }
    fixtures::DeviceRoot root;
};

struct InitialState {
    const char *legend;
    int32_t useServerAddress;
    int32_t outputDirection;
};

// GoogleTest finds this overload through the parameter's type and prints the legend in failure
// messages instead of the struct's raw bytes.
void PrintTo(const InitialState &c, std::ostream *os) { *os << c.legend; }

class IpDialogInitialState : public IpDialogTest,
                             public ::testing::WithParamInterface<InitialState> {};

TEST_P(IpDialogInitialState, MarksAndEnabledControlsFollowTheCaller) {
    const InitialState &c = GetParam();
    IpConnectionDialog dialog;
    dialog.useServerAddress = c.useServerAddress;
    dialog.outputDirection = c.outputDirection;
    ModalSteps steps;
    // The step is only queued here. It runs inside DoModal, when the dialog comes up, so steps
    // must exist before that call and the captured locals must outlive it.
    steps.Dialog(IDD_IP_CONNECTION, [&](HWND w) {
        EXPECT_EQ(L"4756", uitest::TextOf(w, 1004));
        EXPECT_EQ(L"", uitest::TextOf(w, 1045));
        EXPECT_TRUE(IsChecked(w, 1043));
        EXPECT_FALSE(IsChecked(w, 1042));
        EXPECT_FALSE(IsEnabled(w, 1042));
        EXPECT_FALSE(IsEnabled(w, 1049));
        EXPECT_EQ(c.useServerAddress != 0, IsChecked(w, 1044));
        // The address can be typed only when useServerAddress is nonzero; with 0 the edit is
        // read-only.
        EXPECT_EQ(c.useServerAddress == 0, uitest::IsReadOnlyEdit(w, 1045));
        EXPECT_EQ(c.outputDirection != 0, IsChecked(w, 1047));
        EXPECT_EQ(c.outputDirection == 0, IsChecked(w, 1048));
        EXPECT_EQ(c.outputDirection != 0, IsEnabled(w, 1047));
        EXPECT_EQ(c.outputDirection == 0, IsEnabled(w, 1048));
        // Plain buttons: clicks change no mark.
        AutomationClick(w, 1044);
        // Clicks the one direction radio that is enabled in this case; the other is disabled from
        // the start.
        AutomationClick(w, c.outputDirection ? 1047 : 1048);
        EXPECT_EQ(c.useServerAddress != 0, IsChecked(w, 1044));
        EXPECT_EQ(c.outputDirection != 0, IsChecked(w, 1047));
        EXPECT_EQ(c.outputDirection == 0, IsChecked(w, 1048));
        AutomationClick(w, IDOK);
    });
    // The direction field does not survive a round trip: a dialog opened with outputDirection 1
    // returns 0, and one opened with 0 returns 1.
    ASSERT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ(c.useServerAddress, dialog.useServerAddress);
    // OK stores whether the input radio is marked.
    EXPECT_EQ(c.outputDirection ? 0 : 1, dialog.outputDirection);
    EXPECT_EQ(1, dialog.udpSelected);
    EXPECT_EQ(4756, dialog.port);
}

// The legend becomes the suffix of the test name, so each must be unique and contain only
// characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Directions, IpDialogInitialState,
                         ::testing::Values(InitialState{"output", 1, 1},
                                           InitialState{"input", 0, 0}),
                         [](const auto &info) { return std::string(info.param.legend); });

// Although the TCP radio 1042 is disabled, it takes the mark whenever a click clears UDP. Three
// clicks on 1043 give off, on, off, so OK stores udpSelected 0.
TEST_F(IpDialogTest, UdpClicksAlternateWithTheDisabledTcp) {
    IpConnectionDialog dialog;
    ModalSteps steps;
    steps.Dialog(IDD_IP_CONNECTION, [](HWND w) {
        AutomationClick(w, 1043);
        EXPECT_FALSE(IsChecked(w, 1043));
        EXPECT_TRUE(IsChecked(w, 1042));
        AutomationClick(w, 1043);
        EXPECT_TRUE(IsChecked(w, 1043));
        EXPECT_FALSE(IsChecked(w, 1042));
        AutomationClick(w, 1043);
        AutomationClick(w, IDOK);
    });
    ASSERT_EQ(IDOK, dialog.DoModal());
    EXPECT_EQ(0, dialog.udpSelected);
}

// The port is the typed number modulo 65536: 70000 - 65536 = 4464, 65536 wraps to 0, and 65535 is
// the largest value kept as typed. Empty text gives 0.
TEST_F(IpDialogTest, PortTextKeepsTheLowSixteenBits) {
    struct Case {
        const wchar_t *text;
        uint16_t port;
    } cases[] = {
        {L"", 0}, {L"70000", 4464}, {L"65535", 65535}, {L"5000", 5000}, {L"65536", 0},
    };
    for (const Case &c : cases) {
        IpConnectionDialog dialog;
        dialog.useServerAddress = 1;
        dialog.outputDirection = 1;
        // A new queue for each pass, so a dialog that never appears is reported in the pass where
        // it was missing.
        ModalSteps steps;
        steps.Dialog(IDD_IP_CONNECTION, [&](HWND w) {
            AutomationSetText(w, 1004, c.text);
            AutomationSetText(w, 1045, L"host.example");
            AutomationClick(w, IDOK);
        });
        ASSERT_EQ(IDOK, dialog.DoModal());
        EXPECT_EQ(c.port, dialog.port) << "text \"" << testing::PrintToString(c.text) << "\"";
        EXPECT_EQ(L"host.example", dialog.serverAddress);
    }
}

// The preset values tell a cancel from an OK: port stays 1234 rather than 9999, and
// outputDirection stays 1 where OK would have stored 0.
TEST_F(IpDialogTest, CancelStoresNothing) {
    IpConnectionDialog dialog;
    dialog.port = 1234;
    dialog.useServerAddress = 1;
    dialog.outputDirection = 1;
    ModalSteps steps;
    steps.Dialog(IDD_IP_CONNECTION, [](HWND w) {
        AutomationSetText(w, 1004, L"9999");
        AutomationSetText(w, 1045, L"10.0.0.1");
        AutomationClick(w, IDCANCEL);
    });
    EXPECT_EQ(IDCANCEL, dialog.DoModal());
    EXPECT_EQ(1234, dialog.port);
    EXPECT_EQ(L"", dialog.serverAddress);
    EXPECT_EQ(1, dialog.outputDirection);
}

// Runs AddOutputConnection with a port and a host typed in.
void AddConnection(const std::wstring &port, const std::wstring &host, int button = IDOK) {
    ModalSteps steps;
    steps.Dialog(IDD_IP_CONNECTION, [&](HWND w) {
        // AddOutputConnection itself must open the dialog in the output direction, since nothing
        // here sets it.
        EXPECT_TRUE(IsChecked(w, 1047));
        AutomationSetText(w, 1004, port.c_str());
        AutomationSetText(w, 1045, host.c_str());
        AutomationClick(w, button);
    });
    // Returns after the dialog has closed. As steps holds a single entry, a second window, such as
    // a message box, would fail the test.
    AddOutputConnection();
}

int ConnectionCount() {
    int n = 0;
    for (OutputConnection *c = ConnectionList; c; c = c->next)
        ++n;
    return n;
}

TEST_F(IpDialogTest, NewConnectionToLoopbackReceivesTheCycleText) {
    fixtures::UdpPeer peer;
    ASSERT_TRUE(peer.Ok());
    std::wstring port = std::to_wstring(peer.Port());
    AddConnection(port, L"127.0.0.1");
    // Fatal on a mismatch, because the next line dereferences the head of the list.
    ASSERT_EQ(1, ConnectionCount());
    EXPECT_EQ(L"udp://127.0.0.1:" + port, std::wstring(ConnectionList->displayName));

    auto engine = std::make_unique<MuxEngine>();
    const char *cycle = "$GPGGA,1*00\r\n$GPRMC,2*00\r\n";
    std::strcpy(engine->cycleText, cycle);
    NotifyCycle(engine.get());
    bool received = false;
    // Both sentences must come back from a single Receive, exactly as they stand in cycleText.
    EXPECT_EQ(cycle, peer.Receive(10000, &received));
    EXPECT_TRUE(received);
}

TEST_F(IpDialogTest, AddressZeroAndCancelAddNothing) {
    AddConnection(L"4756", L"0.0.0.0");
    EXPECT_EQ(0, ConnectionCount());
    AddConnection(L"4756", L"127.0.0.1", IDCANCEL);
    EXPECT_EQ(0, ConnectionCount());
}

} // namespace
