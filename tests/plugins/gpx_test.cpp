// qzgpx.dll loaded by the host and fed by the engine: the menu item, the track file it writes
// while recording (parsed by an XML parser, also as a copy taken halfway), and the end of a
// track on the second command or at unload.
#include "plugin_harness.h"

#include "engine/mux_engine.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"
#include "fixtures/run_program.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fixtures::Sentence;

// One closed cycle: GGA (position, quality, satellites, HDOP, altitude) and RMC (time, speed,
// course).
std::vector<std::string> Cycle(const std::string &latitude, const std::string &longitude,
                               int quality, const std::string &time, const std::string &speed,
                               const std::string &course) {
    return {Sentence("GPGGA," + time + "," + latitude + "," + longitude + "," +
                     std::to_string(quality) + ",08,1.9,545.4,M,46.9,M,,"),
            Sentence("GPRMC," + time + ",A," + latitude + "," + longitude + "," + speed + "," +
                     course + ",230394,003.1,W")};
}

// The points of a GPX file as gpx_check.py prints them; the test fails when it does not
// parse or lacks the GPX shape.
std::vector<std::string> Points(const std::string &hostPath) {
    fixtures::ProgramResult result = fixtures::RunProgram(PYTHON3, {GPX_CHECK, hostPath});
    EXPECT_EQ(result.status, 0) << hostPath << ": " << result.err;
    std::vector<std::string> points;
    size_t start = 0;
    while (start < result.out.size()) {
        size_t end = result.out.find('\n', start);
        points.push_back(result.out.substr(start, end - start));
        start = end == std::string::npos ? result.out.size() : end + 1;
    }
    return points;
}

bool Checked(HMENU popup, UINT id) {
    return (GetMenuState(popup, id, MF_BYCOMMAND) & MF_CHECKED) != 0;
}

class GpxPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        SYSTEMTIME start{2026, 12, 2, 22, 11, 52, 3, 0};
        PlatformClockUseVirtual(1000, &start);
        folder.Add(ORBIMUX_EXAMPLES_DIR "/qzgpx.dll");
        ASSERT_EQ(LoadPlugins(menu.bar, PLUGIN_FIRST_COMMAND), 1);
        engine.output = new fixtures::RecordingOutput(7);
    }
    void TearDown() override { PlatformClockUseReal(); }

    // Runs the engine over these cycles, one poll each.
    void Feed(const std::vector<std::vector<std::string>> &cycles) {
        engine.ReplaceSource(new fixtures::MemorySource(fixtures::MemorySource::Cycles(cycles)));
        for (size_t i = 0; i < cycles.size(); ++i)
            ASSERT_TRUE(engine.Poll());
    }
    std::string Track(const std::string &name) { return folder.root.Host("My Documents/" + name); }

    plugintest::ProgramFolder folder;
    plugintest::FrameMenu menu;
    MuxEngine engine;
};

const auto kFixMunich = Cycle("4807.038,N", "01131.000,E", 1, "123519.25", "022.4", "084.4");
const auto kNoFix = Cycle("4807.040,N", "01131.002,E", 0, "123520.00", "000.0", "000.0");
const auto kFixSouthWest = Cycle("3356.100,S", "07037.500,W", 2, "123521.50", "000.3", "359.6");
const auto kFixLater = Cycle("4807.100,N", "01131.100,E", 1, "123522.00", "010.0", "010.0");

const std::string kMunich = "48.1173000 11.5166667 545.4 2094-03-23T12:35:19.250Z 84 11.39 8 1.9";
const std::string kSouthWest =
    "-33.9350000 -70.6250000 545.4 2094-03-23T12:35:21.500Z 0 0.28 8 1.9";

} // namespace

TEST_F(GpxPlugin, RecordsOnePointPerFixWithQualityWhileItsItemIsChecked) {
    EXPECT_EQ(plugintest::MenuItems(menu.plugins),
              (std::vector<std::string>{"33000 Configuración", "0 ", "32800 Grabar track GPX"}));
    EXPECT_FALSE(Checked(menu.plugins, 32800));
    Feed({kFixMunich}); // not recording yet

    DispatchPluginCommand(nullptr, 32800);
    EXPECT_TRUE(Checked(menu.plugins, 32800));
    const std::string track = Track("TRK20261222115203.gpx");
    ASSERT_TRUE(std::filesystem::exists(track));
    EXPECT_TRUE(Points(track).empty()); // an empty track is a whole document too

    Feed({kFixMunich, kNoFix, kFixSouthWest});
    // A copy taken while recording, as after a crash at this moment, parses on its own.
    const std::string copy = folder.root.Host("Temp/copy.gpx");
    std::filesystem::copy_file(track, copy);
    EXPECT_EQ(Points(copy), (std::vector<std::string>{kMunich, kSouthWest}));

    DispatchPluginCommand(nullptr, 32800);
    EXPECT_FALSE(Checked(menu.plugins, 32800));
    Feed({kFixLater}); // stopped: no more points
    EXPECT_EQ(Points(track), (std::vector<std::string>{kMunich, kSouthWest}));
    // Closed: another program may now open it for writing.
    HANDLE file = CreateFileW(L"\\My Documents\\TRK20261222115203.gpx", GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

// Elevation and HDOP keep the GGA's decimals; a field that is missing, not a number or (for
// the altitude) not in metres leaves the record's whole number in its place.
TEST_F(GpxPlugin, ElevationAndHdopAreWrittenAsTheCycleGaveThem) {
    const struct {
        const char *hdopAltitudeUnit; // GGA fields 8 to 10
        const char *eleAndHdop;       // as the point shows them
    } kCases[] = {
        {"0.9,545.4,M", "545.4 0.9"},
        {"0.95,-12.25,M", "-12.25 0.95"},
        {"12,100,M", "100 12"},
        {",545.4,M", "545.4 0"},                     // no HDOP: the record has none either
        {"1.9,1788.9,F", "0 1.9"},                   // feet: the record keeps no altitude
        {"1.9x,54E1,M", "54 1"},                     // not numbers: the record's whole parts
        {"0.123456789012345678,545.4,M", "545.4 0"}, // too long for the point: the record's
    };
    DispatchPluginCommand(nullptr, 32800);
    std::vector<std::vector<std::string>> cycles;
    for (const auto &c : kCases)
        cycles.push_back({Sentence(std::string("GPGGA,123519,4807.038,N,01131.000,E,1,08,") +
                                   c.hdopAltitudeUnit + ",46.9,M,,"),
                          Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,")});
    Feed(cycles);
    std::vector<std::string> points = Points(Track("TRK20261222115203.gpx"));
    ASSERT_EQ(std::size(kCases), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        std::istringstream fields(points[i]);
        std::string lat, lon, ele, time, course, speed, sat, hdop;
        fields >> lat >> lon >> ele >> time >> course >> speed >> sat >> hdop;
        EXPECT_EQ(kCases[i].eleAndHdop, ele + " " + hdop) << kCases[i].hdopAltitudeUnit;
    }
}

// With every talker read, the decimals come from the GGA the engine took the fix from, of
// whatever talker: a mixed one's, not a GPS one's of another place or none at all.
TEST_F(GpxPlugin, ElevationAndHdopComeFromTheGgaOfTheFixOfAnyTalker) {
    engine.SetAnyTalker(true);
    DispatchPluginCommand(nullptr, 32800);
    Feed({{Sentence("GNGGA,123519,4807.038,N,01131.000,E,1,08,1.9,545.4,M,46.9,M,,"),
           Sentence("GNRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,,")},
          {Sentence("GNGGA,123520,4807.040,N,01131.002,E,1,08,0.7,546.2,M,46.9,M,,"),
           Sentence("GPGGA,123520,4807.900,N,01131.900,E,1,08,3.3,999.9,M,46.9,M,,"),
           Sentence("GNRMC,123520,A,4807.040,N,01131.002,E,022.4,084.4,230394,,")}});
    std::vector<std::string> points = Points(Track("TRK20261222115203.gpx"));
    ASSERT_EQ(2u, points.size());
    const char *expected[] = {"545.4 1.9", "546.2 0.7"};
    for (size_t i = 0; i < points.size(); ++i) {
        std::istringstream fields(points[i]);
        std::string lat, lon, ele, time, course, speed, sat, hdop;
        fields >> lat >> lon >> ele >> time >> course >> speed >> sat >> hdop;
        EXPECT_EQ(expected[i], ele + " " + hdop) << points[i];
    }
}

TEST_F(GpxPlugin, OtherCommandsLeaveItAloneAndUnloadEndsTheTrack) {
    DispatchPluginCommand(nullptr, 32801);
    EXPECT_FALSE(Checked(menu.plugins, 32800));
    DispatchPluginCommand(nullptr, 32800);
    DispatchPluginCommand(nullptr, 32800);
    DispatchPluginCommand(nullptr, 32800); // a second track within the same second
    const std::string second = Track("TRK20261222115203-2.gpx");
    ASSERT_TRUE(std::filesystem::exists(second));
    Feed({kFixMunich});

    UnloadPlugins();
    EXPECT_EQ(Points(Track("TRK20261222115203.gpx")), std::vector<std::string>{});
    EXPECT_EQ(Points(second), std::vector<std::string>{kMunich});
    HANDLE file = CreateFileW(L"\\My Documents\\TRK20261222115203-2.gpx", GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
}

TEST_F(GpxPlugin, WithoutItsFolderNothingIsRecordedOrChecked) {
    std::filesystem::remove_all(folder.root.Host("My Documents"));
    DispatchPluginCommand(nullptr, 32800);
    EXPECT_FALSE(Checked(menu.plugins, 32800));
    Feed({kFixMunich});
    EXPECT_FALSE(std::filesystem::exists(folder.root.Host("My Documents")));
}
