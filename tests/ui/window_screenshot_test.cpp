// The real program's window and start-up with a restored GPS: gpssim on COM1 as the last
// local GPS, the virtual port from the driver, the frame shown and hidden at once, brought
// back by a tap on the tray icon, and, once a fix with satellites arrived, a screenshot of
// the window (under a virtual X server when one runs) kept as a build artefact.
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/wait_until.h"
#include "ui/main_frame.h"
#include "ui/mux_app.h"
#include "ui/resource.h"

#include <platform/ui/automation.h>
#include <platform/ui/gdi.h>

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

namespace {

const std::string kBin = ORBIMUX_BIN_DIR;

// Pumps the message queue until done() holds; real time only as a generous upper bound.
bool PumpUntil(const std::function<bool()> &done, int boundMs = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT)
            DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int Devctl(const std::vector<std::string> &args) {
    fixtures::ProgramResult r = fixtures::RunProgram(kBin + "/devctl", args, 30);
    if (r.status != 0)
        ADD_FAILURE() << "devctl " << args[0] << ": " << r.err;
    return r.status;
}

TEST(Window, RestoredGpsStartsInTheTrayAndShowsALiveFix) {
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
    MuxApp app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.engine.source, nullptr);
    EXPECT_STREQ(app.engine.statusText.c_str(), L"COM1 -> COM7");
    HWND frame = app.m_pMainWnd->m_hWnd;
    EXPECT_TRUE(IsWindowVisible(frame));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(frame); }));
    EXPECT_EQ(app.engine.windowVisible, 0);

    // The tray's tap (sent directly: a virtual X server has no tray host).
    SendMessageW(frame, WM_TRAY_NOTIFY, TRAY_ICON_ID, WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(frame));
    EXPECT_EQ(app.engine.windowVisible, 1);

    ASSERT_TRUE(PumpUntil([&] {
        return app.engine.lastFix.fixQuality != 0 && app.engine.lastFix.satelliteCount > 0;
    })) << "no fix from gpssim";
    // Until the view shows the satellites' bars (green) in its own pixels.
    HWND view = app.MainFrame()->View().m_hWnd;
    ASSERT_TRUE(PumpUntil([&] {
        RECT client;
        GetClientRect(view, &client);
        HDC dc = GetDC(view);
        COLORREF c = GetPixel(dc, client.right - 8, client.bottom - 1);
        ReleaseDC(view, dc);
        return GetGValue(c) > 60 && GetRValue(c) == 0;
    }));
    PumpUntil([] { return false; }, 300); // let the screen catch up with the window

    std::filesystem::create_directories(UI_ARTIFACTS_DIR);
    std::string png = std::string(UI_ARTIFACTS_DIR) + "/orbimux-window.png";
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

    // The close box: the frame goes, the loop is told to quit, the engine shuts down.
    PostMessageW(frame, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(frame); }));
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(app.engine.output, nullptr);
    fixtures::ProgramResult devices = fixtures::RunProgram(kBin + "/devctl", {"devices"}, 30);
    EXPECT_EQ(devices.out.find("COM7:"), std::string::npos) << "the driver was deactivated";
}

} // namespace
