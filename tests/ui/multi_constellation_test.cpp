// The real program on a receiver of several constellations: gpssim as the restored local
// GPS on COM1 with a mixed talker and one GSV set per system, the engine started as the
// program starts it, a UDP output and a client of the virtual port. With AnyTalker the fixes
// and the satellites of every system arrive; without it the stream is only forwarded, until
// the value is set from outside.
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "engine/settings.h"
#include "engine/udp_output.h"
#include "fixtures/device_root.h"
#include "fixtures/process.h"
#include "fixtures/run_program.h"
#include "fixtures/udp_peer.h"
#include "fixtures/wait_until.h"
#include "ui/mux_app.h"
#include "ui/status_view.h"
#include "message_pump.h"

#include <platform/files.h>
#include <platform/profile.h>
#include <platform/ui/app.h>
#include <platform/ui/gdi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace {

// Counts the cycles that the engine hands to its connections (those with a fix).
class CycleCounter : public OutputConnection {
public:
    void Destroy() override { delete this; }
    void OnCycle(const MuxEngine *) override { ++cycles; }
    int cycles = 0;
};

// Black pixels in a rectangle of the picture.
int BlackIn(HDC dc, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            n += GetPixel(dc, x, y) == RGB(0, 0, 0);
    return n;
}

class MultiConstellation : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::ui::EnsureApplication());
        link = root.Host("gps-pty");
        gpssim = std::make_unique<fixtures::Process>(
            ORBIMUX_BIN_DIR "/gpssim",
            std::vector<std::string>{"--link", link, "--rate", "5", "--talker", "GN",
                                     "--gsv-talkers", "GP,GL,GA,GB", "--satellites", "4", "--speed",
                                     "12", "--order", "GGA,GSA,GSV,RMC"});
        ASSERT_TRUE(fixtures::WaitForPath(link));
        auto mapped = fixtures::RunProgram(ORBIMUX_BIN_DIR "/devctl", {"map", "COM1", link});
        ASSERT_EQ(0, mapped.status) << mapped.err;
        settings::NameCompanyKey();
        settings::WriteLastLocal(1);
        ProfileWriteInt(settings::kSection, settings::kAnyTalker, GetParam() ? 1 : 0);
    }

    fixtures::DeviceRoot root;
    std::string link;
    std::unique_ptr<fixtures::Process> gpssim;
};

TEST_P(MultiConstellation, RestoredReceiverThroughTheProgram) {
    const bool anyTalker = GetParam();
    MuxApp app;
    ASSERT_TRUE(app.InitInstance());
    ASSERT_NE(app.engine.source, nullptr);
    ASSERT_EQ(app.engine.AnyTalker(), anyTalker);
    fixtures::UdpPeer peer;
    ASSERT_NE(CreateUdpOutput(peer.Port(), L"127.0.0.1"), nullptr);
    auto *counter = new CycleCounter;
    HANDLE client = CreateFileW(L"COM7:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);

    std::string received;
    auto readClient = [&] {
        char buffer[4096];
        DWORD got = 0;
        if (ReadFile(client, buffer, sizeof buffer, &got, nullptr))
            received.append(buffer, got);
    };

    if (anyTalker) {
        // Ten fixes, each with the sky of all four systems.
        ASSERT_TRUE(uitest::PumpUntil(
            [&] {
                readClient();
                return counter->cycles >= 10;
            },
            30000));
        const FixRecord fix = app.engine.lastFix;
        EXPECT_EQ(fix.fixQuality, 1);
        EXPECT_NEAR(fix.latitude, 40.4168, 0.01);
        EXPECT_NEAR(fix.longitude, -3.7038, 0.01);
        ASSERT_EQ(fix.satelliteCount, 16);
        int systems[4] = {};
        for (int i = 0; i < 16; ++i) {
            int prn = fix.satellites[i].prn;
            systems[prn <= 32 ? 0 : prn <= 96 ? 1 : prn <= 136 ? 2 : 3]++;
        }
        EXPECT_EQ(systems[0], 4); // GPS
        EXPECT_EQ(systems[1], 4); // GLONASS 65..
        EXPECT_EQ(systems[2], 4); // Galileo 101..
        EXPECT_EQ(systems[3], 4); // BeiDou 141..

        // The view: Galileo's and BeiDou's bars carry their system's letter above the
        // number, GPS's and GLONASS's (numbered apart by NMEA already) only the number.
        HDC dc = CreateCompatibleDC(nullptr);
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 240, 300);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        RECT client = {0, 0, 240, 300};
        DrawStatus(dc, client, fix, app.engine.statusText.c_str());
        const StatusLayout layout =
            MeasureStatus(dc, client, fix, app.engine.statusText.c_str(), StatusState{});
        ASSERT_EQ(layout.barCount, 16); // every satellite has its bar, the 16th included
        auto blackIn = [&](const RECT &r) { return BlackIn(dc, r.left, r.top, r.right, r.bottom); };
        int lettered = 0, moved = 0;
        for (int i = 0; i < 16; ++i) {
            moved += fix.satellites[i].prn > 100;
            const SatelliteEntry &sat = fix.satellites[i];
            EXPECT_GT(blackIn(layout.numbers[i]), 0) << i;
            if (sat.prn > 100) {
                EXPECT_GT(blackIn(layout.letters[i]), 0)
                    << "entry " << i << " prn " << int(sat.prn);
                ++lettered;
            }
        }
        EXPECT_GE(lettered, 7);
        EXPECT_EQ(lettered, moved);
        // Galileo 1 and BeiDou 1 are both "01" with another letter above: different labels.
        int galileo = -1, beidou = -1;
        for (int i = 0; i < 16; ++i) {
            if (fix.satellites[i].prn == PRN_GALILEO_OFFSET + 1)
                galileo = i;
            if (fix.satellites[i].prn == PRN_BEIDOU_OFFSET + 1)
                beidou = i;
        }
        ASSERT_GE(galileo, 0);
        ASSERT_GE(beidou, 0);
        auto letter = [&](int i) {
            std::vector<COLORREF> pixels;
            const RECT &r = layout.letters[i];
            for (int y = r.top; y < r.top + 16; ++y)
                for (int x = r.left; x < r.left + 16; ++x)
                    pixels.push_back(GetPixel(dc, x, y) == RGB(0, 0, 0));
            return pixels;
        };
        EXPECT_NE(letter(galileo), letter(beidou));
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);

        // One datagram per fix, each one whole cycle.
        const int fixes = counter->cycles;
        int datagrams = 0;
        while (peer.Pending()) {
            std::string d = peer.Receive(1000);
            ++datagrams;
            EXPECT_EQ(d.find("$GNRMC,"), d.rfind("$GNRMC,")) << d;
            EXPECT_NE(d.find("$GNGGA,"), std::string::npos);
            EXPECT_NE(d.find("$GAGSV,"), std::string::npos);
        }
        EXPECT_EQ(datagrams, fixes);
    } else {
        // The same stream read with the GPS talker only: forwarded, but no cycle closes.
        ASSERT_TRUE(uitest::PumpUntil(
            [&] {
                readClient();
                return received.find("$GNRMC,") != std::string::npos &&
                       received.find("$GAGSV,") != std::string::npos;
            },
            30000));
        uitest::PumpUntil([] { return false; }, 2000); // ten fixes' worth at 5 Hz
        EXPECT_EQ(counter->cycles, 0);
        EXPECT_EQ(app.engine.lastFix.fixQuality, 0);
        EXPECT_EQ(app.engine.lastFix.satelliteCount, 0);
        EXPECT_FALSE(peer.Pending());

        // Turned on from outside while the program runs: the fixes follow at once.
        auto set =
            fixtures::RunProgram(ORBIMUX_BIN_DIR "/devctl",
                                 {"reg", "set", "HKCU\\Software\\Valdor Software\\Orbimux\\global",
                                  "AnyTalker", "dword:1"});
        ASSERT_EQ(0, set.status) << set.err;
        ASSERT_TRUE(uitest::PumpUntil([&] { return counter->cycles >= 3; }, 30000));
        EXPECT_TRUE(app.engine.AnyTalker());
        EXPECT_EQ(app.engine.lastFix.fixQuality, 1);
        EXPECT_TRUE(peer.Pending());
    }
    CloseHandle(client);
    app.m_pMainWnd->DestroyWindow();
    EXPECT_EQ(app.ExitInstance(), 0);
}

INSTANTIATE_TEST_SUITE_P(AnyTalker, MultiConstellation, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

} // namespace
