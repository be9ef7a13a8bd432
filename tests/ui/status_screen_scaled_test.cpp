// The status screen on a screen of device pixel ratio 2 (1920 x 1200 pixels, 960 x 600 in
// the window's own coordinates): the picture drawn into memory bitmaps compatible with the
// view keeps the layout of ratio 1, and the window's screenshots (status-scale2-*.png, one
// of them maximized) hold twice the pixels each way, drawn at that resolution rather than
// enlarged.
#include "status_pictures.h"

#include "engine/mux_engine.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/recording_output.h"
#include "ui/main_frame.h"
#include "ui/mux_app.h"
#include "ui/resource.h"

#include <platform/timing.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

using namespace status_pictures;
using fixtures::MemorySource;

// 2 x 2 blocks of device pixels that are not one colour: none in a picture enlarged pixel by
// pixel, many in one drawn at the screen's resolution.
int MixedBlocks(const QImage &image, const QRect &area) {
    int n = 0;
    for (int y = area.top(); y + 1 <= area.bottom(); y += 2)
        for (int x = area.left(); x + 1 <= area.right(); x += 2) {
            QRgb p = image.pixel(x, y);
            n += image.pixel(x + 1, y) != p || image.pixel(x, y + 1) != p ||
                 image.pixel(x + 1, y + 1) != p;
        }
    return n;
}

class ScaledStatusScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before the application exists: an offscreen screen of 1920 x 1200 at ratio 2.
        const std::string config = ArtifactPath("offscreen-1920x1200.json");
        std::ofstream(config) << R"({"screens": [{"name": "big", "x": 0, "y": 0, )"
                              << R"("width": 1920, "height": 1200, "logicalDpi": 96}]})";
        setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
        setenv("QT_SCALE_FACTOR", "2", 1);
        ASSERT_TRUE(platform::ui::EnsureApplication());
    }
};

TEST_F(ScaledStatusScreen, PicturesAtRatioTwoKeepTheLayoutAndAreDrawnAtTheScreensResolution) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->devicePixelRatio(), 2.0);
    const QSize logical = screen->geometry().size();
    EXPECT_EQ(logical, QSize(960, 600));

    fixtures::DeviceRoot root;
    PlatformClockUseVirtual(100000, nullptr);
    AutomationSetTrayAvailable(TRUE);
    MuxApp app;
    app.engine.output = new fixtures::RecordingOutput(7, 2);
    app.engine.statusText.Format(L"COM1 -> COM7");
    ASSERT_TRUE(app.CreateMainFrame());
    HWND frame = app.MainFrame()->m_hWnd;
    HWND view = app.MainFrame()->View().m_hWnd;
    auto pump = [] {
        MSG msg;
        for (int i = 0; i < 200 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            if (msg.message != WM_QUIT)
                DispatchMessageW(&msg);
    };
    pump();

    // Memory bitmaps made compatible with the view: twice as dense, the same layout.
    {
        HDC viewDc = GetDC(view);
        for (FixRecord fix : {LiveFix(), SixteenOfFourSystems()}) {
            Picture dense(240, 320, fix, {}, L"COM1 -> COM7", viewDc);
            Picture plain(240, 320, fix, {});
            EXPECT_TRUE(KeepsTheRules(dense.Layout(), dense.Client(), fix));
            EXPECT_EQ(dense.Layout().plotRadius, plain.Layout().plotRadius);
            EXPECT_EQ(dense.Layout().bars[fix.satelliteCount - 1].left,
                      plain.Layout().bars[fix.satelliteCount - 1].left);
            EXPECT_EQ(dense.At(20, 120), RGB(0, 0, 0)); // the horizon where it was
            EXPECT_EQ(dense.At(120, 60), RGB(0, 0, 0)); // the cross
        }
        Picture state(480, 640, SearchingReceiver(), {StreamState::NoFix, 0}, L"COM1 -> COM7",
                      viewDc);
        EXPECT_TRUE(KeepsTheRules(state.Layout(), state.Client(), SearchingReceiver()));
        ReleaseDC(view, viewDc);
    }

    // The window at the handheld's size, then maximized: one screenshot per state.
    struct Scene {
        const char *name;
        FixRecord fix;
        bool source;
        DWORD wait; // virtual milliseconds without a cycle
        StreamState expected;
    };
    FixRecord none;
    std::memset(&none, 0, sizeof none);
    const Scene scenes[] = {
        {"fix", LiveFix(), true, 0, StreamState::Fix},
        {"no-fix", SearchingReceiver(), true, 0, StreamState::NoFix},
        {"stale", LiveFix(), true, 37000, StreamState::Stale},
        {"no-source", none, false, 0, StreamState::NoSource},
        {"sixteen", SixteenOfFourSystems(), true, 0, StreamState::Fix},
    };
    auto shoot = [&](const Scene &scene, const std::string &name) -> StatusLayout {
        SCOPED_TRACE(name);
        app.engine.ReplaceSource(scene.source ? new MemorySource({}) : nullptr);
        app.engine.lastFix = scene.fix;
        SendMessageW(frame, WM_TIMER, ID_POLL_TIMER, 0);
        if (scene.wait) {
            PlatformClockAdvance(scene.wait);
            SendMessageW(frame, WM_TIMER, ID_POLL_TIMER, 0);
        }
        EXPECT_EQ(app.MainFrame()->View().Observe().kind, scene.expected);
        pump();
        RECT client, frameRect, viewRect;
        GetClientRect(view, &client);
        GetWindowRect(frame, &frameRect);
        GetWindowRect(view, &viewRect);
        HDC dc = GetDC(view);
        StatusLayout l = MeasureStatus(dc, client, scene.fix, app.engine.statusText.c_str(),
                                       app.MainFrame()->View().Observe());
        ReleaseDC(view, dc);
        EXPECT_TRUE(KeepsTheRules(l, client, scene.fix));
        std::string png = ArtifactPath(name);
        EXPECT_TRUE(AutomationSaveScreenshot(frame, png.c_str()));
        QImage image(QString::fromStdString(png));
        if (image.isNull()) {
            ADD_FAILURE() << "no screenshot " << png;
            return l;
        }
        EXPECT_EQ(image.width(), 2 * (frameRect.right - frameRect.left));
        EXPECT_EQ(image.height(), 2 * (frameRect.bottom - frameRect.top));
        // The view's part of the shot: drawn at twice the pixels, not enlarged.
        QRect area(2 * (viewRect.left - frameRect.left), 2 * (viewRect.top - frameRect.top),
                   2 * client.right, 2 * client.bottom);
        area &= image.rect();
        EXPECT_GT(MixedBlocks(image, area), 300);
        // The horizon's leftmost point, in device pixels.
        int x = area.left() + 2 * (l.plotX - l.plotRadius), y = area.top() + 2 * l.plotY;
        int dark = 0;
        for (int dx = -2; dx <= 2; ++dx)
            dark += qGray(image.pixel(x + dx, y)) < 100;
        EXPECT_GT(dark, 0) << "horizon at " << x << "," << y;
        return l;
    };
    for (const Scene &scene : scenes)
        shoot(scene, std::string("status-scale2-") + scene.name + ".png");

    ShowWindow(frame, SW_MAXIMIZE);
    for (int i = 0; i < 20; ++i)
        pump();
    RECT maximized;
    GetWindowRect(frame, &maximized);
    EXPECT_GE(maximized.right - maximized.left, 900);
    EXPECT_GE(maximized.bottom - maximized.top, 500);
    StatusLayout big = shoot(scenes[4], "status-scale2-maximized-sixteen.png");
    RECT client;
    GetClientRect(view, &client);
    double scale = std::min(client.right / 240.0, client.bottom / 320.0);
    EXPECT_GT(scale, 1.5);
    EXPECT_EQ(big.plotRadius, (int)std::lround(100 * scale));
    shoot(scenes[2], "status-scale2-maximized-stale.png");

    app.MainFrame()->DestroyWindow();
    pump();
    AutomationSetTrayAvailable(FALSE);
    PlatformClockUseReal();
}

} // namespace
