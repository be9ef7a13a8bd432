// A bridge's profile on streams fed to it directly, with the pace's clock in the test's
// hands: talkers rewritten and de-duplicated, types kept and dropped, one cycle per period
// chosen by the receiver's time, the pace of a serial line, and the options refused.
#include "bridges/bridge_profile.h"

#include "fixtures/nmea_sentence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Allocations counted while a test asks (the whole program's operator new goes through here).
namespace {
thread_local bool countAllocations = false;
thread_local size_t allocations = 0;
} // namespace

// Replacements of every global form of new and delete (plain, nothrow, array): whatever one
// allocates the others free, by malloc and free, so no allocation meets a delete of another
// allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size) {
    if (countAllocations)
        ++allocations;
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new(size_t size, const std::nothrow_t &) noexcept {
    if (countAllocations)
        ++allocations;
    return std::malloc(size ? size : 1);
}
void *operator new[](size_t size) { return operator new(size); }
void *operator new[](size_t size, const std::nothrow_t &tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }

using bridges::Profile;
using bridges::ProfileStream;
using fixtures::Sentence;

namespace {

Profile Make(const std::string &talker, const std::string &sentences = "",
             const std::string &drop = "", const std::string &rate = "",
             const std::string &baud = "") {
    Profile profile;
    std::string error;
    EXPECT_TRUE(bridges::ParseTalker(talker, &profile, &error)) << error;
    EXPECT_TRUE(bridges::ParseSentenceList(sentences, &profile.sentences, &error)) << error;
    EXPECT_TRUE(bridges::ParseSentenceList(drop, &profile.drop, &error)) << error;
    EXPECT_TRUE(bridges::ParseRate(rate, &profile.rateMs, &error)) << error;
    EXPECT_TRUE(bridges::ParseBaud(baud, &profile.baud, &error)) << error;
    return profile;
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::stringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line + "\n");
    return lines;
}

bool Sound(const std::string &line) {
    if (line.size() < 6 || line[0] != '$' || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    const std::string body = line.substr(0, line.size() - 2);
    const size_t star = body.rfind('*');
    return star != std::string::npos && Sentence(body.substr(1, star - 1)) == line;
}

// An AIS sentence: '!', its checksum as a '$' sentence's.
std::string Ais() {
    std::string line = Sentence("AIVDM,1,1,,A,13aG?N0P00PD;88MD5MTDww@2<0L,0");
    line[0] = '!';
    return line;
}

// One cycle of a receiver at time hhmmss.cc, RMC first: "$GN" for the combined sentences,
// the GSV of two constellations, a GPS-only GGA as well as the combined one.
std::string Cycle(const std::string &time) {
    return Sentence("GNRMC," + time + ",A,4025.0000,N,00342.0000,W,0.1,,140326,,,A") +
           Sentence("GNVTG,,T,,M,0.1,N,0.2,K,A") +
           Sentence("GPGGA," + time + ",4025.0000,N,00342.0000,W,1,08,0.9,650.0,M,51.0,M,,") +
           Sentence("GNGGA," + time + ",4025.0000,N,00342.0000,W,1,14,0.7,650.0,M,51.0,M,,") +
           Sentence("GNGSA,A,3,01,02,03,,,,,,,,,,1.5,0.9,1.2,1") +
           Sentence("GPGSV,2,1,05,01,40,083,40,02,20,056,27,03,18,123,25,04,,,15") +
           Sentence("GPGSV,2,2,05,05,79,041,29") +
           Sentence("GLGSV,1,1,02,65,40,083,40,66,20,056,27") + Sentence("PUBX,00,foo") + Ais();
}

std::string TimeText(int tenths) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", tenths / 36000 % 24, tenths / 600 % 60,
                  tenths / 10 % 60, tenths % 10 * 10);
    return text;
}

std::string Profiled(const Profile &profile, const std::string &stream, int64_t nowMs = 0) {
    ProfileStream filter(profile);
    filter.Take(stream.data(), stream.size(), nowMs);
    return std::string(filter.Output());
}

TEST(BridgeProfile, TalkerRewriteKeepsOneSentenceOfEachTypeWithItsChecksumRecomputed) {
    // Three cycles: the first two are closed by the time of the one after them; by then the
    // receiver's last line (the AIS one here) is learnt, and the third closes right after it.
    const std::string out =
        Profiled(Make("GP"), Cycle("120000.00") + Cycle("120001.00") + Cycle("120002.00"));
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(3 * (10u - 2u), lines.size()) << out; // each less $GPGGA and $GLGSV
    for (const std::string &line : lines) {
        if (line[0] == '!') {
            EXPECT_EQ(Ais(), line);
            continue;
        }
        EXPECT_TRUE(Sound(line)) << line;
        EXPECT_TRUE(line.rfind("$GP", 0) == 0 || line.rfind("$PUBX", 0) == 0) << line;
    }
    // The combined GGA (14 satellites) is the one kept; the GPS GSV set, whole.
    EXPECT_NE(std::string::npos, out.find("$GPGGA,120000.00,4025.0000,N,00342.0000,W,1,14,"));
    EXPECT_EQ(std::string::npos, out.find(",1,08,"));
    EXPECT_NE(std::string::npos, out.find("$GPGSV,2,2,05,05,79"));
    EXPECT_EQ(std::string::npos, out.find("65,40,083"));
    EXPECT_EQ(Sentence("GPRMC,120000.00,A,4025.0000,N,00342.0000,W,0.1,,140326,,,A"), lines[0]);
}

TEST(BridgeProfile, TypeFiltersPassTheirTypesOnlyAndSoundOnly) {
    // Three cycles (the third closed by its learnt last line).
    const std::string three = Cycle("120000.00") + Cycle("120001.00") + Cycle("120002.00");
    struct Case {
        const char *sentences, *drop;
        std::vector<std::string> kept; // addresses, in order, of each cycle
    } cases[] = {
        {"RMC,GGA", "", {"$GNRMC", "$GPGGA", "$GNGGA"}},
        {"", "GSV,GSA,VTG,VDM", {"$GNRMC", "$GPGGA", "$GNGGA", "$PUBX"}},
        {"PUBX,VDM", "", {"$PUBX", "!AIVDM"}},
        {"RMC,GGA", "GGA", {"$GNRMC"}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> lines =
            Lines(Profiled(Make("", c.sentences, c.drop), three));
        ASSERT_EQ(3 * c.kept.size(), lines.size()) << c.sentences << "|" << c.drop;
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(0u, lines[i].rfind(c.kept[i % c.kept.size()], 0))
                << c.sentences << "|" << c.drop;
    }
    // Broken lines never reach a profiled consumer: a bad checksum, no '$', a cut line, an
    // overlong one; each is counted.
    ProfileStream filter(Make("", "RMC"));
    const std::string rmc = Sentence("GNRMC,120000.00,A,4025.0000,N,00342.0000,W,0.1,,140326,,,A");
    const std::string bad =
        fixtures::BadSentence("GNRMC,120000.00,A,4025.0000,N,00342.0000,W,0.1,,140326,,,A") +
        "GNRMC,junk\r\n" + rmc.substr(0, 20) + "*00\r\n" + "$GNRMC," + std::string(300, '1') +
        "\r\n";
    const std::string stream = bad + rmc;
    for (char c : stream) // cut anywhere: byte by byte
        filter.Take(&c, 1, 0);
    const std::string next = Sentence("GNRMC,120001.00,A,4025.0000,N,00342.0000,W,0.1,,140326,,,A");
    filter.Take(next.data(), next.size(), 0);
    EXPECT_EQ(rmc, filter.Output());
    EXPECT_EQ(4u, filter.Drops().badLines);
}

// A 10 Hz receiver (RMC first, or last) thinned to one cycle a second: the cycle at each
// whole second of receiver time, whatever the arrival times.
TEST(BridgeProfile, RateKeepsOneWholeCyclePerPeriodOfReceiverTime) {
    for (bool rmcLast : {false, true}) {
        std::string stream;
        for (int t = 5; t <= 41; ++t) { // 12:00:00.5 to 12:00:04.1
            const std::string time = TimeText(432000 + t);
            const std::string rmc =
                Sentence("GPRMC," + time + ",A,4025.0000,N,00342.0000,W,0.1,,140326,,,A");
            const std::string rest =
                Sentence("GPGGA," + time + ",4025.0000,N,00342.0000,W,1,08,0.9,650.0,M,51.0,M,,") +
                Sentence("GPGSA,A,3,01,02,03,,,,,,,,,,1.5,0.9,1.2");
            stream += rmcLast ? rest + rmc : rmc + rest;
        }
        // All of it at one moment of arrival.
        const std::vector<std::string> lines = Lines(Profiled(Make("", "", "", "1"), stream));
        // Kept: the first cycle of each second, 12:00:01.0, 02.0, 03.0, 04.0 (the rest of
        // the first second is the end of a period the bridge joined late).
        ASSERT_EQ(12u, lines.size()) << rmcLast;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find("GSA") == std::string::npos) {
                EXPECT_NE(std::string::npos,
                          lines[i].find(",12000" + std::to_string(1 + i / 3) + ".00,"))
                    << rmcLast << " " << lines[i];
            }
        }
    }
}

// The most bytes handed on within any one second of the clock, from what came out at each
// moment.
size_t MostInASecond(const std::vector<std::pair<int64_t, size_t>> &out) {
    size_t most = 0, inSecond = 0, first = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        inSecond += out[i].second;
        while (out[i].first - out[first].first >= 1000)
            inSecond -= out[first++].second;
        most = std::max(most, inSecond);
    }
    return most;
}

// The ask: a 10 Hz receiver through --rate 1 --baud 4800. On a clock of the test's, every
// second the consumer gets one whole cycle, never more than 480 bytes in any second, no line
// cut; a cycle longer than a second of the line is stretched over more than a second, and
// the cycles that come meanwhile are dropped whole and counted.
TEST(BridgeProfile, TenHertzThroughRateOneAndBaud4800) {
    struct Case {
        const char *talker, *drop;
        bool fits; // the cycle fits a second of the line
    } cases[] = {{"GP", "GSV", true}, {"GP", "", true}, {"", "", false}}; // 280, 400, 520 bytes
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.talker) + "|" + c.drop);
        ProfileStream filter(Make(c.talker, "", c.drop, "1", "4800"));
        std::vector<std::pair<int64_t, size_t>> out;
        std::string received;
        for (int64_t nowMs = 0; nowMs < 20000; nowMs += 5) {
            if (nowMs % 100 == 0) { // a cycle every 100 ms of the clock and of its time
                const std::string cycle = Cycle(TimeText(int(432000 + nowMs / 100)));
                filter.Take(cycle.data(), cycle.size(), nowMs);
            } else {
                filter.Release(nowMs);
            }
            const int due = filter.MsUntilDue(nowMs);
            EXPECT_TRUE(due == -1 || due <= 1000);
            if (!filter.Output().empty())
                out.emplace_back(nowMs, filter.Output().size());
            received += filter.Output();
            filter.ClearOutput();
        }
        EXPECT_LE(MostInASecond(out), 480u);
        const std::vector<std::string> lines = Lines(received);
        int cycles = 0;
        std::string cycle;
        for (const std::string &line : lines) {
            EXPECT_TRUE(line[0] == '!' || Sound(line)) << line;
            if (line.rfind("$GPRMC,", 0) == 0 || line.rfind("$GNRMC,", 0) == 0) {
                EXPECT_EQ("", cycle) << "a cycle cut short";
                ++cycles;
            }
            cycle += line.substr(0, 6);
            if (line[0] == '!') // the cycle's last line
                cycle.clear();
        }
        if (c.fits) {
            EXPECT_GE(cycles, 18); // one a second (the first partial second aside)
            EXPECT_LE(cycles, 20);
            EXPECT_EQ(0u, filter.Drops().cycles);
        } else {
            EXPECT_GE(cycles, 9); // every other second: each takes more than one
            EXPECT_LE(cycles, 11);
            EXPECT_GE(filter.Drops().cycles, 8u);
        }
    }
}

// Without a rate a 10 Hz stream does not fit 4800 baud: whole cycles are dropped and counted;
// what passes is whole cycles at the line's pace.
TEST(BridgeProfile, BaudDropsWholeCyclesThatDoNotFitAndCountsThem) {
    ProfileStream filter(Make("GP", "", "", "", "4800"));
    std::string received;
    uint64_t taken = 0;
    for (int64_t nowMs = 0; nowMs < 10000; nowMs += 100) {
        const std::string cycle = Cycle(TimeText(int(432000 + nowMs / 100)));
        taken += cycle.size();
        filter.Take(cycle.data(), cycle.size(), nowMs);
        received += filter.Output();
        filter.ClearOutput();
    }
    const std::vector<std::string> lines = Lines(received);
    size_t rmc = 0, gsv = 0;
    for (const std::string &line : lines) {
        rmc += line.rfind("$GPRMC,", 0) == 0;
        gsv += line.rfind("$GPGSV,2,2", 0) == 0;
    }
    EXPECT_GT(rmc, 5u);
    EXPECT_LE(received.size(), 10u * 480u);
    EXPECT_LE(rmc - gsv, 1u);                   // whole cycles (the last may still be pacing)
    EXPECT_GT(filter.Drops().cycles, 80u);      // about 9 in 10
    EXPECT_GT(filter.Drops().bytes, taken / 2); // their bytes, counted
}

// Once its buffers are sized, a profile takes line after line, cycle after cycle, without
// allocating: every option at once, the stream cut at odd places.
TEST(BridgeProfile, TakingLinesAllocatesNothing) {
    ProfileStream filter(Make("GP", "RMC,GGA,GSV,VDM,PUBX", "GSA", "1", "4800"));
    std::vector<std::string> cycles;
    for (int t = 0; t < 400; ++t)
        cycles.push_back(Cycle(TimeText(432000 + t)));
    auto feed = [&](int from, int to) {
        for (int t = from; t < to; ++t) {
            const std::string &cycle = cycles[size_t(t)];
            const int64_t now = int64_t(t) * 100;
            for (size_t at = 0; at < cycle.size(); at += 37)
                filter.Take(cycle.data() + at, std::min<size_t>(37, cycle.size() - at), now);
            filter.Release(now + 50);
            filter.ClearOutput();
        }
    };
    feed(0, 20); // the learner learns, the first cycles go through the pace
    allocations = 0;
    countAllocations = true;
    feed(20, 400);
    countAllocations = false;
    EXPECT_EQ(0u, allocations);
}

TEST(BridgeProfile, ABreakDropsTheCycleInProgress) {
    ProfileStream filter(Make("GP"));
    const std::string a = Cycle("120000.00"), b = Cycle("120001.00"), c = Cycle("120002.00");
    filter.Take(a.data(), a.size(), 0);
    filter.Take(b.data(), b.size() / 2, 0); // closes a; b is cut
    filter.Break();
    filter.Take(c.data(), c.size(), 0);
    filter.Take(a.data(), a.find('\n') + 1, 0); // closes c
    const std::string out(filter.Output());
    EXPECT_NE(std::string::npos, out.find("120000.00"));
    EXPECT_EQ(std::string::npos, out.find("120001.00"));
    EXPECT_NE(std::string::npos, out.find("120002.00"));
}

TEST(BridgeProfile, OptionsAreRefusedWithOneLine) {
    Profile profile;
    uint32_t value = 0;
    std::string error;
    struct Case {
        const char *option, *text, *message;
    } cases[] = {
        {"talker", "XX", "unknown talker 'XX' (GP, GN, GL, GA, GB, BD, GQ or GI)"},
        {"talker", "GPS", "unknown talker 'GPS' (GP, GN, GL, GA, GB, BD, GQ or GI)"},
        {"sentences", "RMC,FOO", "unknown sentence type 'FOO'"},
        {"sentences", "RMC,,GGA", "empty sentence type in 'RMC,,GGA'"},
        {"sentences", "rmc", "unknown sentence type 'rmc'"},
        {"rate", "0", "bad rate '0' (seconds, more than 0, at most 86400)"},
        {"rate", "0.0001", "bad rate '0.0001' (seconds, more than 0, at most 86400)"},
        {"rate", "-1", "bad rate '-1' (seconds, more than 0, at most 86400)"},
        {"rate", "1s", "bad rate '1s' (seconds, more than 0, at most 86400)"},
        {"rate", "86401", "bad rate '86401' (seconds, more than 0, at most 86400)"},
        {"baud", "5000",
         "bad baud rate '5000' (a serial line's: 110, 300, ... 4800, 9600, ... "
         "921600)"},
        {"baud", "0", "bad baud rate '0' (a serial line's: 110, 300, ... 4800, 9600, ... 921600)"},
    };
    for (const Case &c : cases) {
        const std::string option = c.option;
        bool ok = option == "talker" ? bridges::ParseTalker(c.text, &profile, &error)
                  : option == "sentences"
                      ? bridges::ParseSentenceList(c.text, &profile.sentences, &error)
                  : option == "rate" ? bridges::ParseRate(c.text, &value, &error)
                                     : bridges::ParseBaud(c.text, &value, &error);
        EXPECT_FALSE(ok) << c.option << " " << c.text;
        EXPECT_EQ(c.message, error);
    }
    ASSERT_TRUE(bridges::ParseRate("0.5", &value, &error));
    EXPECT_EQ(500u, value);
    EXPECT_EQ("0.5", bridges::RateText(value));
    EXPECT_EQ("talker=GP sentences=RMC,GGA drop=GSV rate=2.25 baud=4800",
              bridges::ProfileText(Make("GP", "RMC,GGA", "GSV", "2.25", "4800")));
}

} // namespace
