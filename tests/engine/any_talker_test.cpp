// The any-talker reading: which sentences it takes, how satellites of every constellation
// are numbered into the record, and what it refuses.
#include "engine/nmea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

int Gsv(FixRecord *record, std::string sentence) {
    return ParseGsvAnyTalker(record, sentence.data(), sentence.size());
}

TEST(AnyTalker, SentenceTypes) {
    const struct {
        const char *line;
        NmeaType type;
    } cases[] = {
        {"$GPGGA,1", NmeaType::Gga},   {"$GNGGA,1", NmeaType::Gga},   {"$BDGSV,1", NmeaType::Gsv},
        {"$GLGSV,1", NmeaType::Gsv},   {"$GARMC,1", NmeaType::Rmc},   {"$GNRMC,", NmeaType::Rmc},
        {"$PGRMC,1", NmeaType::Other}, // proprietary
        {"$GGGA,12", NmeaType::Other}, // one-letter talker
        {"$GNXRMC,", NmeaType::Other}, // three-letter talker
        {"$gnRMC,1", NmeaType::Other}, {"$G1RMC,1", NmeaType::Other}, {"$GNRMCX,", NmeaType::Other},
        {"$GNGSA,1", NmeaType::Other}, {"$GNRMC", NmeaType::Other},   {"GNRMC,12", NmeaType::Other},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TalkerSentenceType(c.line, std::strlen(c.line)), c.type) << c.line;
}

TEST(AnyTalker, SatelliteNumbersPerTalker) {
    const struct {
        const char *talker;
        int number, mapped;
    } cases[] = {
        {"GP", 1, 1},     {"GP", 32, 32},   {"GP", 48, 48},   {"GP", 80, 80},   {"GP", 0, 0},
        {"GP", 97, 0},    {"GP", 120, 33},  {"GP", 151, 64},  {"GP", 152, 0},   {"GP", 193, 211},
        {"GP", 202, 220}, {"GN", 301, 101}, {"GN", 336, 136}, {"GN", 401, 141}, {"GN", 463, 203},
        {"GN", 999, 0},   {"GL", 65, 65},   {"GL", 96, 96},   {"GL", 1, 65},    {"GL", 33, 0},
        {"GA", 1, 101},   {"GA", 36, 136},  {"GA", 37, 0},    {"GA", 311, 111}, {"GB", 1, 141},
        {"GB", 63, 203},  {"GB", 64, 0},    {"BD", 13, 153},  {"BD", 437, 177}, {"GQ", 1, 211},
        {"GQ", 10, 220},  {"GQ", 11, 0},    {"GQ", 195, 213}, {"GI", 1, 231},   {"GI", 14, 244},
        {"GI", 15, 0},    {"II", 5, 0},     {"XX", 12, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MapSatelliteNumber(c.talker[0], c.talker[1], c.number), c.mapped)
            << c.talker << " " << c.number;

    // The ranges of the systems never meet, so that one number names one satellite (the GPS
    // talker's own satellites are GPS and SBAS; its 65..96 are GLONASS's numbers).
    std::vector<int> owner(256, 0);
    const char *talkers[] = {"GP", "GL", "GA", "GB", "GQ", "GI"};
    for (int t = 0; t < 6; ++t)
        for (int n = 1; n <= (t == 0 ? 64 : 99); ++n)
            if (int prn = MapSatelliteNumber(talkers[t][0], talkers[t][1], n)) {
                ASSERT_LT(prn, 256);
                EXPECT_TRUE(owner[prn] == 0 || owner[prn] == t + 1) << talkers[t] << " " << n;
                owner[prn] = t + 1;
            }
}

TEST(AnyTalker, ConstellationsShareTheSixteenEntriesInArrivalOrder) {
    // 40 satellites in view: eight of each of five systems, two sentences each.
    FixRecord record{};
    const char *talkers[] = {"GP", "GL", "GA", "GB", "GQ"};
    const int firsts[] = {1, 65, 1, 11, 1};
    for (int t = 0; t < 5; ++t)
        for (int s = 0; s < 2; ++s) {
            std::string body =
                std::string("$") + talkers[t] + "GSV,2," + std::to_string(s + 1) + ",08";
            for (int i = 0; i < 4; ++i)
                body += "," + std::to_string(firsts[t] + s * 4 + i) + ",45,090,40";
            EXPECT_EQ(Gsv(&record, body + "*00\r\n"), 1);
        }
    ASSERT_EQ(record.satelliteCount, FIX_MAX_SATELLITES);
    const int expected[FIX_MAX_SATELLITES] = {1,  2,  3,  4,  5,  6,  7,  8,
                                              65, 66, 67, 68, 69, 70, 71, 72};
    for (int i = 0; i < FIX_MAX_SATELLITES; ++i)
        EXPECT_EQ(record.satellites[i].prn, expected[i]) << i;
    EXPECT_EQ(record.satellites[15].halfAzimuth, 45);
    EXPECT_EQ(record.satellites[15].snr, 40);
    EXPECT_EQ(record.reserved, 0u); // nothing written past the list

    // A third system fills what the first two leave.
    FixRecord mixed{};
    Gsv(&mixed, "$GAGSV,1,1,02,05,40,083,46,36,10,200,30,7*00\r\n");
    Gsv(&mixed, "$BDGSV,1,1,01,13,19,043,17,0*00\r\n");
    Gsv(&mixed, "$GQGSV,1,1,01,02,60,100,41,8*00\r\n");
    ASSERT_EQ(mixed.satelliteCount, 4);
    EXPECT_EQ(mixed.satellites[0].prn, 105);
    EXPECT_EQ(mixed.satellites[1].prn, 136);
    EXPECT_EQ(mixed.satellites[2].prn, 153);
    EXPECT_EQ(mixed.satellites[3].prn, 212);
}

TEST(AnyTalker, MalformedSatelliteGroups) {
    const struct {
        const char *sentence;
        std::vector<int> prns; // what the record holds afterwards
    } cases[] = {
        // Five groups in one sentence: all five taken.
        {"$GNGSV,1,1,05,01,1,1,1,02,1,1,1,03,1,1,1,04,1,1,1,05,1,1,1*00", {1, 2, 3, 4, 5}},
        // Three-digit numbers: the mixed numbering's, or nothing; four digits are no number.
        {"$GPGSV,1,1,03,120,1,1,1,999,1,1,1,1234,1,1,1*00", {33}},
        {"$GAGSV,1,1,02,100,1,1,1,305,1,1,1*00", {105}},
        // A signal identifier that is not a number, or an incomplete group, is left out.
        {"$GLGSV,1,1,02,70,10,100,20,x7*00", {70}},
        {"$GLGSV,1,1,02,70,10,100,20,71,5*00", {70}},
        // Empty, signed or blank numbers are no satellite.
        {"$GBGSV,1,1,03,,1,1,1,-5,1,1,1, 7,1,1,1*00", {147}},
        {"$GNGSV,1,1,00*00", {}},
    };
    for (const auto &c : cases) {
        FixRecord record{};
        EXPECT_EQ(Gsv(&record, c.sentence), 1) << c.sentence;
        std::vector<int> prns;
        for (int i = 0; i < record.satelliteCount; ++i)
            prns.push_back(record.satellites[i].prn);
        EXPECT_EQ(prns, c.prns) << c.sentence;
    }
}

TEST(AnyTalker, GgaAndRmcOfEveryTalkerFillTheRecordAsTheGpsTalkers) {
    std::string gp = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
    std::string gn = gp;
    gn[2] = 'N';
    FixRecord a{}, b{};
    ASSERT_EQ(ParseGga(&a, gp.data()), 1);
    ASSERT_EQ(ParseGgaAnyTalker(&b, gn.data(), gn.size()), 1);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

    std::string rmc = "$GARMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*43";
    FixRecord c{};
    ASSERT_EQ(ParseRmcAnyTalker(&c, rmc.data(), rmc.size()), 1);
    EXPECT_EQ(c.speed, 41);
    EXPECT_EQ(c.course, 84);
    std::string proprietary = "$PGRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394";
    FixRecord d{};
    EXPECT_EQ(ParseRmcAnyTalker(&d, proprietary.data(), proprietary.size()), 0);
    EXPECT_EQ(d.speed, 0);
}

} // namespace
