// The real program's window and start-up with a restored GPS, on a virtual X server with a
// tray host and without one: gpssim on COM1 as the last local GPS, the virtual port from the
// driver; with a tray the frame is shown and hidden at once and brought back by a tap on the
// icon, without one it stays on screen. Once a fix with satellites arrived, a screenshot of
// the window is kept as a build artefact (orbimux-window.png with a tray, orbimux-no-tray.png
// without), and the window manager's close button is tried with a client on the port.
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "ui/main_frame.h"
#include "ui/mux_app.h"
#include "ui/resource.h"
#include "message_pump.h"

#include <platform/ui/automation.h>
#include <platform/ui/gdi.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;
constexpr int kBoundMs = 30000; // what a wait may take on a virtual X server at most

int Devctl(const std::vector<std::string> &args) {
    fixtures::ProgramResult r = fixtures::RunProgram(kBin + "/devctl", args, 30);
    if (r.status != 0)
        ADD_FAILURE() << "devctl " << args[0] << ": " << r.err;
    return r.status;
}

// ORBIMUX_TEST_TRAY_HOST=1: CTest runs this with a tray host on the display; 0: without.
bool TrayHostExpected() {
    const char *value = std::getenv("ORBIMUX_TEST_TRAY_HOST");
    return value && std::strcmp(value, "1") == 0;
}

// The frame's top-level widget, for what the window manager does to it.
QWidget *FrameWidget() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->windowTitle() == QStringLiteral("Orbimux") && !qobject_cast<QDialog *>(w))
            return w;
    return nullptr;
}

TEST(Window, RestoredGpsShowsALiveFixAndTheTitleBarCloseFollowsTheTray) {
    const bool trayHost = TrayHostExpected();
    fixtures::DeviceRoot root;
    std::string tty = root.Host("gps-tty");
    fixtures::Process gps(kBin + "/gpssim", {"--link", tty, "--rate", "2", "--satellites", "9",
                                             "--speed", "30", "--course", "60"});
    ASSERT_TRUE(fixtures::WaitForPath(tty));
    ASSERT_EQ(Devctl({"map", "COM1", tty, "--name", "GPS simulado"}), 0);
    const std::string profile = "HKCU\\Software\\Valdor Software\\Orbimux\\global";
    ASSERT_EQ(Devctl({"reg", "set", profile, "LastLocal", "dword:1"}), 0);
    ASSERT_EQ(Devctl({"reg", "set", profile, "LastBaudrate", "dword:4800"}), 0);

    ASSERT_TRUE(platform::ui::EnsureApplication());
    if (trayHost)
        ASSERT_TRUE(
            uitest::PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000))
            << "the tray host did not come up";
    else
        ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a tray where none should be";
    std::vector<std::wstring> boxes;
    AutomationSetCallback(
        [](const AutomationEvent *event, void *context) {
            if (event->kind != AUTOMATION_MESSAGEBOX || event->reopened)
                return;
            static_cast<std::vector<std::wstring> *>(context)->push_back(event->text);
            AutomationClick(event->window, IDOK);
        },
        &boxes);
    MuxApp app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.engine.source, nullptr);
    EXPECT_STREQ(app.engine.statusText.c_str(), L"COM1 -> COM7");
    HWND frame = app.m_pMainWnd->m_hWnd;
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(app.MainFrame()->HasTrayIcon(), trayHost);
    if (trayHost) {
        // Into the tray at once, and back with a tap on the icon.
        ASSERT_TRUE(uitest::PumpUntil([&] { return !IsWindowVisible(frame); }, kBoundMs));
        EXPECT_EQ(app.engine.windowVisible, 0);
        SendMessageW(frame, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONUP);
    } else {
        // Nothing could bring a hidden window back: it stays.
        EXPECT_FALSE(
            uitest::PumpUntil([&] { return !IsWindowVisible(frame) || IsIconic(frame); }, 1500));
    }
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(app.engine.windowVisible, 1);

    ASSERT_TRUE(uitest::PumpUntil(
        [&] { return app.engine.lastFix.fixQuality != 0 && app.engine.lastFix.satelliteCount > 0; },
        kBoundMs))
        << "no fix from gpssim";
    // Until the view shows the satellites' bars (green) in its own pixels.
    HWND view = app.MainFrame()->View().m_hWnd;
    ASSERT_TRUE(uitest::PumpUntil(
        [&] {
            RECT client;
            GetClientRect(view, &client);
            HDC dc = GetDC(view);
            COLORREF c = GetPixel(dc, client.right - 8, client.bottom - 1);
            ReleaseDC(view, dc);
            return GetGValue(c) > 60 && GetRValue(c) == 0;
        },
        kBoundMs));
    uitest::PumpUntil([] { return false; }, 300); // let the screen catch up with the window

    std::filesystem::create_directories(UI_ARTIFACTS_DIR);
    std::string png =
        std::string(UI_ARTIFACTS_DIR) + (trayHost ? "/orbimux-window.png" : "/orbimux-no-tray.png");
    std::filesystem::remove(png);
    ASSERT_TRUE(AutomationSaveScreenshot(frame, png.c_str()));
    QImage image(QString::fromStdString(png));
    ASSERT_FALSE(image.isNull()) << png;
    EXPECT_GE(image.width(), 240);
    std::set<QRgb> colours;
    bool red = false;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QRgb p = image.pixel(x, y);
            colours.insert(p);
            red = red || (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60);
        }
    EXPECT_GE(colours.size(), 6u) << "a blank screenshot has few colours";
    EXPECT_TRUE(red) << "the heading mark";

    // The window manager's close button, with a client program on the port: to the tray
    // with one; without one the guarded exit, which refuses.
    {
        fixtures::Process client(kBin + "/devctl", {"cat", "COM7"},
                                 {.out = fixtures::Stream::Discard});
        ASSERT_TRUE(
            uitest::PumpUntil([&] { return app.engine.output->ClientCount() == 2; }, kBoundMs));
        QWidget *top = FrameWidget();
        ASSERT_NE(top, nullptr);
        top->close();
        uitest::PumpUntil([] { return false; }, 200);
        ASSERT_TRUE(IsWindow(frame));
        if (trayHost) {
            EXPECT_FALSE(IsWindowVisible(frame));
            EXPECT_EQ(app.engine.windowVisible, 0);
            EXPECT_TRUE(boxes.empty());
        } else {
            EXPECT_TRUE(IsWindowVisible(frame));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind(L"Hay 1 clientes conectados", 0), 0u);
        }
    }
    AutomationSetCallback(nullptr, nullptr);

    // The close box: the frame goes, the loop is told to quit, the engine shuts down.
    PostMessageW(frame, WM_CLOSE, 0, 0);
    ASSERT_TRUE(uitest::PumpUntil([&] { return !IsWindow(frame); }, kBoundMs));
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.engine.output, nullptr);
    fixtures::ProgramResult devices = fixtures::RunProgram(kBin + "/devctl", {"devices"}, 30);
    EXPECT_EQ(devices.out.find("COM7:"), std::string::npos) << "the driver was deactivated";
}

// The map state of the program's frame as the X server has it ("IsViewable", "IsUnMapped"),
// empty when there is none. The frame is the window titled Orbimux of class orbimux (this
// test's own windows have the test's class).
std::string MapState() {
    fixtures::ProgramResult tree =
        fixtures::RunProgram("/usr/bin/xwininfo", {"-root", "-tree"}, 30);
    size_t line = tree.out.find("\"Orbimux\": (\"orbimux\"");
    if (line == std::string::npos)
        return std::string();
    size_t start = tree.out.rfind('\n', line) + 1;
    std::string id = tree.out.substr(start, line - start);
    id.erase(0, id.find_first_not_of(' '));
    id = id.substr(0, id.find(' '));
    fixtures::ProgramResult r = fixtures::RunProgram("/usr/bin/xwininfo", {"-id", id}, 30);
    size_t at = r.out.find("Map State: ");
    return at == std::string::npos ? std::string()
                                   : r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
}

// A second start of the real program brings the running one's window onto the screen: out of
// the tray with a tray host; without one the window was never off it.
TEST(Window, ASecondStartShowsTheRunningProgramsWindow) {
    const bool trayHost = TrayHostExpected();
    fixtures::DeviceRoot root;
    std::string tty = root.Host("gps-tty");
    fixtures::Process gps(kBin + "/gpssim", {"--link", tty, "--rate", "2"});
    ASSERT_TRUE(fixtures::WaitForPath(tty));
    ASSERT_EQ(Devctl({"map", "COM1", tty}), 0);
    ASSERT_EQ(Devctl({"reg", "set", "HKCU\\Software\\Valdor Software\\Orbimux\\global", "LastLocal",
                      "dword:1"}),
              0);
    fixtures::Process first(kBin + "/orbimux", {});
    const char *atStart = trayHost ? "IsUnMapped" : "IsViewable";
    ASSERT_TRUE(fixtures::WaitUntil([&] { return MapState() == atStart; }, 30000)) << MapState();
    fixtures::ProgramResult second = fixtures::RunProgram(kBin + "/orbimux", {}, 30);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(fixtures::WaitUntil([&] { return MapState() == "IsViewable"; }, 10000))
        << MapState();
    EXPECT_EQ(first.Stop(10000), 0);
}

} // namespace
