// The application's real start-up on a device without a last GPS: the virtual port driver
// comes up, the window stays shown, and the exit guard counts the handles that client
// programs really hold on the port.
#include "fixtures/device_root.h"
#include "ui/main_frame.h"
#include "ui/mux_app.h"
#include "ui/resource.h"
#include "message_pump.h"

#include <platform/files.h>
#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::wstring> boxes;

void AnswerBoxes(const AutomationEvent *event, void *) {
    if (event->kind == AUTOMATION_MESSAGEBOX) {
        boxes.push_back(event->text ? event->text : L"");
        AutomationClick(event->window, IDOK);
    }
}

TEST(AppStartUp, WithoutLastGpsTheWindowStaysAndTheGuardCountsRealClients) {
    fixtures::DeviceRoot root;
    ASSERT_TRUE(platform::ui::EnsureApplication());
    AutomationSetCallback(&AnswerBoxes, nullptr);
    MuxApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.engine.source, nullptr);
    ASSERT_NE(app.engine.output, nullptr);
    EXPECT_EQ(app.engine.output->portIndex, 7);
    EXPECT_STREQ(app.engine.statusText.c_str(), L"NULL -> COM7");
    HWND frame = app.m_pMainWnd->m_hWnd;
    for (int turn = 0; turn < 3; ++turn) // what start-up posted (a hide would be among it)
        uitest::PumpPending();
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(app.engine.windowVisible, 1);

    // A client program's handle besides Orbimux's own: the exit is refused.
    HANDLE client = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    SendMessageW(frame, WM_COMMAND, ID_APP_EXIT, 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind(L"Hay 1 clientes conectados", 0), 0u) << boxes[0];
    EXPECT_TRUE(IsWindow(frame));

    // Once it is closed the exit goes through.
    CloseHandle(client);
    SendMessageW(frame, WM_COMMAND, ID_APP_EXIT, 0);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.engine.output, nullptr);
    AutomationSetCallback(nullptr, nullptr);
}

} // namespace
