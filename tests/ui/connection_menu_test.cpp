// The delete popup of the UDP connections, headless: its items and identifiers, the choice
// that reaches the main window, and the message for an empty list.
#include "ui/connection_menu.h"
#include "engine/udp_output.h"

#include <platform/sockets.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main window: keeps the command identifiers it receives.
class MainWindow : public CWnd {
public:
    std::vector<UINT> commands;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND)
            commands.push_back(LOWORD(wParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// What the user sees and does, for the automation hook.
struct Script {
    std::vector<std::wstring> boxes;
    std::vector<UINT> boxTypes;
    int popups = 0;
    int choose = -1; // position to choose, -1: dismiss
};

class ConnectionMenu : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        WSADATA data;
        ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
        RECT rect = {0, 0, 240, 320};
        ASSERT_TRUE(window_.Create(nullptr, L"Orbimux", WS_OVERLAPPED, rect, nullptr, 0));
        app_.m_pMainWnd = &window_;
        AutomationSetCallback(Act, &script_);
    }
    void TearDown() override {
        AutomationSetCallback(nullptr, nullptr);
        DestroyAllConnections();
        app_.m_pMainWnd = nullptr;
        window_.DestroyWindow();
        WSACleanup();
    }
    static void Act(const AutomationEvent *event, void *context) {
        auto *script = static_cast<Script *>(context);
        if (event->reopened)
            return;
        if (event->kind == AUTOMATION_MESSAGEBOX) {
            script->boxes.push_back(event->text);
            script->boxTypes.push_back(event->type);
            AutomationClick(event->window, IDOK);
        } else if (event->kind == AUTOMATION_POPUP) {
            ++script->popups;
            if (script->choose < 0 || !AutomationChoosePopupItem(event->window, script->choose))
                AutomationCancel(event->window);
        }
    }
    // Lets posted messages reach the window (bounded; nothing is measured).
    void Pump() {
        for (int i = 0; i < 20; ++i) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    CWinApp app_{L"Orbimux"};
    MainWindow window_;
    Script script_;
};

TEST_F(ConnectionMenu, ListsTheNewestFirstAndTheChoiceReachesTheMainWindow) {
    UdpOutput *a = CreateUdpOutput(4756, L"192.168.1.10");
    UdpOutput *b = CreateUdpOutput(9000, L"10.0.0.1");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(std::wstring(L"udp://192.168.1.10:4756"), a->displayName);

    // Position 0 is B, the newest, with the first identifier; A follows.
    script_.choose = 0;
    ShowConnectionMenu(32900);
    script_.choose = 1;
    ShowConnectionMenu(32900);
    Pump();
    EXPECT_TRUE(script_.boxes.empty());
    EXPECT_EQ(2, script_.popups);
    ASSERT_EQ((std::vector<UINT>{32900, 32901}), window_.commands);
    window_.commands.erase(window_.commands.begin());

    // What the frame then does with the identifier.
    DeleteConnectionAt(static_cast<int>(window_.commands[0]) - 32900);
    EXPECT_EQ(b, ConnectionList);
    EXPECT_EQ(nullptr, ConnectionList->next);
}

TEST_F(ConnectionMenu, AnEmptyListShowsTheMessageThenAnEmptyPopup) {
    script_.choose = 0; // an empty popup has nothing to choose
    ShowConnectionMenu(32900);
    Pump();
    ASSERT_EQ(1u, script_.boxes.size());
    EXPECT_EQ(std::wstring(L"No hay conexiones TCP/IP activas."), script_.boxes[0]);
    EXPECT_EQ(MB_ICONSTOP | MB_OK, script_.boxTypes[0]);
    EXPECT_EQ(1, script_.popups);
    EXPECT_TRUE(window_.commands.empty());
}

} // namespace
