// The status screen tells the stream's state and fits any window: each state and a sky of
// sixteen satellites drawn into memory bitmaps at the handheld's 240 x 320, at 480 x 640
// and at other shapes, their geometry checked and their pictures kept as artefacts
// (status-*.png); staleness on the virtual clock, through the engine and through the frame,
// whose tray icon and tooltip follow the state and the clients.
#include "status_pictures.h"

#include "engine/mux_engine.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"
#include "ui/main_frame.h"
#include "ui/mux_app.h"
#include "ui/resource.h"
#include "ui/tray_icons.h"

#include <platform/timing.h>
#include <platform/ui/app.h>
#include <platform/ui/automation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace status_pictures;
using fixtures::MemorySource;
using fixtures::RecordingOutput;
using fixtures::Sentence;

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kOrange = RGB(255, 165, 0);

class StatusScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(platform::ui::EnsureApplication()); }
};

struct Scene {
    const char *name;
    FixRecord fix;
    StatusState state;
};

std::vector<Scene> Scenes() {
    FixRecord none;
    std::memset(&none, 0, sizeof none);
    return {
        {"fix", LiveFix(), {StreamState::Fix, 0}},
        {"no-fix", SearchingReceiver(), {StreamState::NoFix, 0}},
        {"stale", LiveFix(), {StreamState::Stale, 37}},
        {"no-source", none, {StreamState::NoSource, 0}},
        {"sixteen", SixteenOfFourSystems(), {StreamState::Fix, 0}},
    };
}

TEST_F(StatusScreen, EveryStateAndSixteenSatellitesFitTheWindowAtEverySize) {
    struct Size {
        int width, height;
        bool keep; // saved as an artefact
    };
    const Size sizes[] = {{240, 320, true},  {480, 640, true},   {240, 294, false},
                          {240, 256, false}, {700, 360, false},  {1024, 700, false},
                          {320, 240, false}, {1920, 1140, false}};
    for (const Size &size : sizes)
        for (const Scene &scene : Scenes()) {
            SCOPED_TRACE(std::string(scene.name) + " at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            Picture p(size.width, size.height, scene.fix, scene.state);
            const StatusLayout &l = p.Layout();
            EXPECT_TRUE(KeepsTheRules(l, p.Client(), scene.fix));
            // The model's radius of 100 scaled with the window, centred across it.
            double scale = std::min(size.width / 240.0, size.height / 320.0);
            if (scale >= 1) {
                EXPECT_EQ(l.plotRadius, (int)std::lround(100 * scale));
            }
            EXPECT_EQ(l.plotX, size.width / 2);
            if (size.keep)
                p.Save("status-" + std::string(scene.name) + "-" + std::to_string(size.width) +
                       "x" + std::to_string(size.height) + ".png");
        }
    // The handheld's picture and twice its size: the same layout, every length doubled.
    FixRecord fix = LiveFix();
    Picture small(240, 320, fix, {}), large(480, 640, fix, {});
    EXPECT_EQ(small.Layout().plotRadius, 100);
    EXPECT_EQ(large.Layout().plotRadius, 200);
    EXPECT_EQ(large.Layout().plotY, 2 * small.Layout().plotY);
    EXPECT_EQ(large.Layout().textFontHeight, 2 * small.Layout().textFontHeight);
    for (int i = 0; i < fix.satelliteCount; ++i) {
        EXPECT_NEAR(large.Layout().bars[i].left, 2 * small.Layout().bars[i].left, 2) << i;
        EXPECT_NEAR(large.Layout().bars[i].top, 2 * small.Layout().bars[i].top, 1) << i;
    }
    // The horizon circle where the layout puts it, at both sizes.
    EXPECT_EQ(small.At(20, 120), RGB(0, 0, 0));
    EXPECT_EQ(large.At(40, 240), RGB(0, 0, 0));
    EXPECT_EQ(large.At(41, 240), RGB(0, 0, 0)); // two pixels thick at twice the size
}

TEST_F(StatusScreen, SixteenBarsAtTheHandheldsWidthNarrowAndStaggerTheirLabels) {
    FixRecord fix = SixteenOfFourSystems();
    Picture p(240, 320, fix, {});
    const StatusLayout &l = p.Layout();
    ASSERT_EQ(l.barCount, 16);
    EXPECT_GT(l.labelRows, 1);
    EXPECT_EQ(l.bars[0].right, 240);
    EXPECT_GE(l.bars[15].left, 0);
    // Each bar shows its own green, the 16th included.
    for (int i = 0; i < 16; ++i) {
        const RECT &bar = l.bars[i];
        COLORREF green = RGB(0, 255 * fix.satellites[i].snr / 100, 0);
        EXPECT_EQ(p.At((bar.left + bar.right) / 2, bar.bottom - 1), green) << i;
        int dark = 0;
        for (int y = l.numbers[i].top; y < l.numbers[i].bottom; ++y)
            for (int x = l.numbers[i].left; x < l.numbers[i].right; ++x)
                dark += GetGValue(p.At(x, y)) < 128;
        EXPECT_GT(dark, 5) << "label " << i;
    }
    p.Save("status-sixteen-bars-240x320.png");
}

TEST_F(StatusScreen, StatesSayWhatTheyAreInPlaceOfAPosition) {
    for (const Scene &scene : Scenes()) {
        SCOPED_TRACE(scene.name);
        Picture p(240, 320, scene.fix, scene.state);
        const StatusLayout &l = p.Layout();
        const bool isFix = scene.state.kind == StreamState::Fix;
        // A position on yellow, or the state's words on orange: never both.
        for (const RECT &line : l.positionLines) {
            EXPECT_EQ(p.CountIn(line, kYellow) > 0, isFix);
            EXPECT_EQ(p.CountIn(line, kOrange) > 0, !isFix);
        }
        // The heading mark only while the stream is live; no speed line when it is not.
        bool live = isFix || scene.state.kind == StreamState::NoFix;
        EXPECT_EQ(p.At(l.plotX, l.plotY) == kRed || p.At(l.plotX + 2, l.plotY - 2) == kRed, live);
        EXPECT_EQ(l.speedLine.right > l.speedLine.left, live);
    }
    // The words differ from state to state, and the stale one counts its seconds.
    FixRecord fix = LiveFix();
    Picture noFix(240, 320, fix, {StreamState::NoFix, 0});
    Picture stale(240, 320, fix, {StreamState::Stale, 37});
    Picture staler(240, 320, fix, {StreamState::Stale, 38});
    Picture noSource(240, 320, fix, {StreamState::NoSource, 0});
    auto same = [](const Picture &a, const Picture &b, const RECT &r) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (a.At(x, y) != b.At(x, y))
                    return false;
        return true;
    };
    RECT top = {0, 0, 240, 40};
    EXPECT_FALSE(same(noFix, stale, top));
    EXPECT_FALSE(same(stale, staler, top));
    EXPECT_FALSE(same(stale, noSource, top));
}

// The engine's stream through the watch, on the virtual clock.
TEST_F(StatusScreen, TheWatchTellsFixNoFixStaleAndNoSource) {
    PlatformClockUseVirtual(100000, nullptr);
    struct Case {
        const char *gga, *rmc;
        StreamState state;
    };
    const Case cases[] = {
        {"GPGGA,123456,4024.0000,N,00342.0000,W,1,07,1.0,650.0,M,,,,",
         "GPRMC,123456,A,4024.0000,N,00342.0000,W,10.0,60.0,220326,,", StreamState::Fix},
        {"GPGGA,123456,,,,,0,00,,,M,,,,", "GPRMC,123456,V,,,,,,,220326,,", StreamState::NoFix},
        {"GPGGA,123456,,,,,0,00,,,M,,,,",
         "GPRMC,123456,A,4024.0000,N,00342.0000,W,10.0,60.0,220326,,", StreamState::NoFix},
        {"GPGGA,123456,4024.0000,N,00342.0000,W,1,07,1.0,650.0,M,,,,",
         "GPRMC,123456,V,4024.0000,N,00342.0000,W,10.0,60.0,220326,,", StreamState::NoFix},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.rmc);
        MuxEngine engine;
        StreamWatch watch;
        EXPECT_EQ(watch.Observe(engine, GetTickCount()).kind, StreamState::NoSource);
        engine.ApplySelection(new MemorySource({Sentence(k.gga), Sentence(k.rmc)}), L"COM1", false);
        // A new source: not stale before its first cycle has had its time.
        EXPECT_EQ(watch.Observe(engine, GetTickCount()).kind, StreamState::NoFix);
        ASSERT_TRUE(engine.Poll());
        EXPECT_EQ(watch.Observe(engine, GetTickCount()).kind, k.state);
        PlatformClockAdvance(kStaleAfterMs - 1);
        EXPECT_EQ(watch.Observe(engine, GetTickCount()).kind, k.state);
        PlatformClockAdvance(1);
        StatusState stale = watch.Observe(engine, GetTickCount());
        EXPECT_EQ(stale.kind, StreamState::Stale);
        EXPECT_EQ(stale.staleSeconds, 3);
        PlatformClockAdvance(34000);
        EXPECT_EQ(watch.Observe(engine, GetTickCount()).staleSeconds, 37);
        engine.ReplaceSource(nullptr);
        EXPECT_EQ(watch.Observe(engine, GetTickCount()).kind, StreamState::NoSource);
    }
    PlatformClockUseReal();
}

TEST_F(StatusScreen, TrayIconAndTooltipFollowTheStateAndTheClients) {
    fixtures::DeviceRoot root;
    PlatformClockUseVirtual(100000, nullptr);
    AutomationSetTrayAvailable(TRUE);
    {
        MuxApp app;
        app.engine.output = new RecordingOutput(7, 3); // the writer and two programs
        ASSERT_TRUE(app.CreateMainFrame());
        CMainFrame *frame = app.MainFrame();
        HWND hwnd = frame->m_hWnd;
        auto tip = [&] {
            WCHAR text[64] = L"";
            AutomationGetTrayTip(hwnd, TRAY_ICON_ID, text, 64);
            return std::wstring(text);
        };
        auto tick = [&] { SendMessageW(hwnd, WM_TIMER, ID_POLL_TIMER, 0); };
        EXPECT_EQ(tip(), L"Orbimux: sin fuente GPS, 2 clientes");
        HICON noSource = frame->TrayRecord().hIcon;

        app.engine.ApplySelection(
            new MemorySource(
                {Sentence("GPGGA,123456,4024.0000,N,00342.0000,W,1,07,1.0,650.0,M,,,,"),
                 Sentence("GPRMC,123456,A,4024.0000,N,00342.0000,W,10.0,60.0,220326,,")}),
            L"COM1", false);
        tick();
        EXPECT_EQ(tip(), L"Orbimux: con posición, 2 clientes");
        HICON fix = frame->TrayRecord().hIcon;
        EXPECT_NE(fix, noSource);

        // Three seconds of the virtual clock without a cycle: stale, shown on the screen too.
        PlatformClockAdvance(kStaleAfterMs);
        tick();
        EXPECT_EQ(tip(), L"Orbimux: sin datos, 2 clientes");
        HICON noFix = frame->TrayRecord().hIcon;
        EXPECT_NE(noFix, fix);
        EXPECT_NE(noFix, noSource);
        HWND view = frame->View().m_hWnd;
        MSG msg;
        for (int i = 0; i < 20; ++i)
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT)
                DispatchMessageW(&msg);
        HDC dc = GetDC(view);
        RECT client;
        GetClientRect(view, &client);
        StatusLayout l = MeasureStatus(dc, client, app.engine.lastFix,
                                       app.engine.statusText.c_str(), {StreamState::Stale, 3});
        int orange = 0;
        const RECT &line = l.positionLines[0];
        for (int y = line.top; y < line.bottom; ++y)
            for (int x = line.left; x < line.right; ++x)
                orange += GetPixel(dc, x, y) == kOrange;
        ReleaseDC(view, dc);
        EXPECT_GT(orange, 0) << "the view was repainted as stale";

        // One program closes the port: the count is asked again within a second.
        static_cast<RecordingOutput *>(app.engine.output)->SetClients(2);
        app.engine.ReplaceSource(nullptr);
        tick();
        EXPECT_EQ(tip(), L"Orbimux: sin fuente GPS, 2 clientes");
        PlatformClockAdvance(1000);
        tick();
        EXPECT_EQ(tip(), L"Orbimux: sin fuente GPS, 1 cliente");
        EXPECT_EQ(frame->TrayRecord().hIcon, noSource);
        frame->DestroyWindow();
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message != WM_QUIT)
            DispatchMessageW(&msg);
    }
    AutomationSetTrayAvailable(FALSE);
    PlatformClockUseReal();
}

} // namespace
