// The poll with a scripted source: what reaches the log, the output, the cycle text, the
// connections and the plug-ins, in which order, and how the records evolve between cycles.
#include "engine/mux_engine.h"
#include "engine/output_connection.h"
#include "plugins/host/plugin_list.h"
#include "fixtures/device_root.h"
#include "fixtures/memory_source.h"
#include "fixtures/nmea_sentence.h"
#include "fixtures/recording_output.h"

#include <platform/timing.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using fixtures::BadSentence;
using fixtures::MemorySource;
using fixtures::RecordingOutput;
using fixtures::Sentence;

// Everything the listeners saw, in order, with what they saw of the engine and the record.
struct Event {
    // The listener's own name plus ".OnFix" or ".OnCycle", so one string tells both who was called
    // and through which callback.
    std::string what;
    // Filled by the OnCycle callbacks only; an OnFix event leaves it empty.
    std::string cycleText;
    FixRecord fix;
    // The pointer the listener was handed, kept beside the copy in fix so that a test can tell
    // which engine record was passed. It is null for OnCycle events, whose fix is an empty record.
    const FixRecord *address;
};
// Shared by the connections and the plug-ins, because a common list is what shows their order
// relative to each other. It grows across polls, so a test that checks one poll on its own clears
// it first.
std::vector<Event> events;

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Event &e : events)
        names.push_back(e.what);
    return names;
}

class Connection : public OutputConnection {
public:
    explicit Connection(std::string name) : name_(std::move(name)) {}
    // The connection frees itself here, so tests create connections with new and never delete
    // them; DestroyAllConnections in TearDown ends their life.
    void Destroy() override { delete this; }
    void OnFix(const FixRecord *fix) override {
        events.push_back({name_ + ".OnFix", {}, *fix, fix});
    }
    void OnCycle(const MuxEngine *engine) override {
        events.push_back({name_ + ".OnCycle", engine->cycleText, {}, nullptr});
    }

private:
    std::string name_;
};

// The node must stay the first member: the callbacks receive a PluginNode pointer and NameOf casts
// it back to the enclosing Plugin, which holds only while both start at the same address.
struct Plugin {
    PluginNode node;
    const char *name;
};
const char *NameOf(PluginNode *node) { return reinterpret_cast<Plugin *>(node)->name; }
HMODULE Unload(PluginNode *) { return nullptr; }
int32_t InstallMenus(PluginNode *, HMENU, HMENU, uint32_t *) { return 0; }
int32_t OnCommand(PluginNode *, HWND, uint32_t) { return 0; }
int32_t OnFix(PluginNode *node, const FixRecord *fix) {
    events.push_back({std::string(NameOf(node)) + ".OnFix", {}, *fix, fix});
    return 0;
}
int32_t OnCycle(PluginNode *node, const MuxEngine *engine) {
    events.push_back(
        {std::string(NameOf(node)) + ".OnCycle", MuxEngineFields(engine)->cycleText, {}, nullptr});
    return 0;
}
// The initialiser is positional, so the functions have to stand in the order in which PluginOps
// declares its members.
const PluginOps kOps = {Unload, InstallMenus, OnCommand, OnFix, OnCycle};

const std::string kGga = Sentence("GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
// One second after kGga, with fix quality 0 and no satellites used: a cycle that closes normally
// but carries no position.
const std::string kGgaNoFix =
    Sentence("GPGGA,123520,4807.038,N,01131.000,E,0,00,,545.4,M,46.9,M,,");
const std::string kGsa = Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1");
// The three GSV lines describe one sky of nine satellites, split 4 + 4 + 1. Leaving some of them
// out of a script gives a partly received sky.
const std::string kGsv1 =
    Sentence("GPGSV,3,1,09,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45");
const std::string kGsv2 =
    Sentence("GPGSV,3,2,09,15,33,070,40,16,05,184,30,18,20,046,35,19,73,304,44");
const std::string kGsv3 = Sentence("GPGSV,3,3,09,22,10,120,20");
// The RMC closes a cycle in these scripts and brings the date and the speed. Its 22.4 knots are
// about 41.48 km/h, which the tests expect as the whole number 41.
const std::string kRmc =
    Sentence("GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");

std::string Join(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines)
        all += line;
    return all;
}

// Compares raw bytes, padding included, so a record passes when its whole block is zero and not
// merely when the fields a test happens to look at are.
bool IsZero(const FixRecord &record) {
    static const FixRecord zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

class Poll : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        // The 5 is the port number that turns up as "COM5" in the routing texts the tests expect.
        output = new RecordingOutput(5);
        engine.output = output;
    }
    void TearDown() override {
        DestroyAllConnections();
        // Plug-ins are locals of the test bodies and are already gone when this runs. The global
        // list still points at them, so it has to be emptied before another test adds to it or
        // polls.
        PluginList = nullptr;
    }
    // Hands the engine a scripted source. An empty string in the script marks a moment with no
    // line ready, which ends the current poll; the lines after it wait for the next one. The
    // returned pointer is for inspection only: the engine owns the source and destroys it when it
    // is replaced.
    MemorySource *Feed(std::vector<std::string> script,
                       MemorySource::End end = MemorySource::End::Idle) {
        auto *source = new MemorySource(std::move(script), end);
        engine.ReplaceSource(source);
        return source;
    }
    void AddPlugin(Plugin &plugin) {
        // Adds at the head, so the plug-in added last is called first. The expected orders, with
        // plugB before plugA, rest on this.
        plugin.node.next = PluginList;
        PluginList = &plugin.node;
    }

    MuxEngine engine;
    RecordingOutput *output;
};

TEST_F(Poll, OneSecondOfAReceiver) {
    new Connection("connA");
    new Connection("connB");
    Plugin pluginA{{&kOps, nullptr}, "plugA"}, pluginB{{&kOps, nullptr}, "plugB"};
    AddPlugin(pluginA);
    AddPlugin(pluginB);
    const std::vector<std::string> withFix = {kGga, kGsa, kGsv1, kGsv2, kGsv3, kRmc};
    const std::vector<std::string> noFix = {kGgaNoFix, kGsa, kRmc};
    std::vector<std::string> script = withFix;
    script.push_back(""); // the next second has not arrived yet
    script.insert(script.end(), noFix.begin(), noFix.end());
    MemorySource *source = Feed(script);

    ASSERT_TRUE(engine.Poll());
    // The two kinds of listener are served differently. The connections go first, all of them with
    // OnFix and then all of them with OnCycle; after that each plug-in gets its OnCycle and OnFix
    // together before the next plug-in is called. In both groups the newest entry leads.
    EXPECT_EQ(Names(), (std::vector<std::string>{"connB.OnFix", "connA.OnFix", "connB.OnCycle",
                                                 "connA.OnCycle", "plugB.OnCycle", "plugB.OnFix",
                                                 "plugA.OnCycle", "plugA.OnFix"}));
    for (const Event &e : events) {
        SCOPED_TRACE(e.what);
        if (e.what.ends_with("OnCycle")) {
            EXPECT_EQ(e.cycleText, Join(withFix)); // six lines with their "\r\n"
        } else {
            // Listeners are given the working record itself, not a copy. It is zeroed once the
            // last one has returned, so a listener that needs the data later must copy it, as the
            // callbacks above do.
            EXPECT_EQ(e.address, &engine.workingFix);
            EXPECT_EQ(std::memcmp(&e.fix, &engine.lastFix, sizeof e.fix), 0);
        }
    }
    const FixRecord &fix = engine.lastFix;
    EXPECT_EQ(fix.fixQuality, 1);
    EXPECT_EQ(fix.satelliteCount, 9);
    // Index 8 is the ninth satellite, the single one in kGsv3, so this also shows that the three
    // GSV lines were joined in order.
    EXPECT_EQ(fix.satellites[8].prn, 22);
    EXPECT_EQ(fix.speed, 41);
    EXPECT_NE(fix.fixTime.dwHighDateTime, 0u);
    EXPECT_TRUE(IsZero(engine.workingFix)); // zeroed after the last node
    EXPECT_EQ(engine.cycleText[0], '\0');
    EXPECT_EQ(output->sentences, withFix);
    // The poll does not stop at the RMC that closes the cycle: it reads on and uses up the gap. Of
    // the four entries after kRmc, the three sentences are therefore left.
    EXPECT_EQ(source->Remaining(), noFix.size()); // the next second is still to come

    events.clear();
    ASSERT_TRUE(engine.Poll()); // no fix: plug-ins only
    EXPECT_EQ(Names(), (std::vector<std::string>{"plugB.OnCycle", "plugB.OnFix", "plugA.OnCycle",
                                                 "plugA.OnFix"}));
    EXPECT_EQ(events[0].cycleText, Join(noFix));
    EXPECT_EQ(engine.lastFix.fixQuality, 0);

    events.clear();
    EXPECT_FALSE(engine.Poll()); // nothing left: no listener is called
    EXPECT_TRUE(events.empty());
}

TEST_F(Poll, LinesArriveOverSeveralPolls) {
    Plugin plugin{{&kOps, nullptr}, "plug"};
    AddPlugin(plugin);
    // Two gaps split one cycle over three polls: GGA and GSA, then the first GSV, then the closing
    // RMC.
    Feed({kGga, kGsa, "", kGsv1, "", kRmc});
    EXPECT_FALSE(engine.Poll());
    EXPECT_FALSE(engine.Poll());
    EXPECT_TRUE(events.empty());
    // The count is what has arrived so far, 4, not the 9 that the GSV line announces; an
    // unfinished cycle is visible in workingFix before any listener hears of it.
    EXPECT_EQ(engine.workingFix.satelliteCount, 4);
    EXPECT_TRUE(engine.Poll());
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].cycleText, kGga + kGsa + kGsv1 + kRmc);
}

TEST_F(Poll, SatellitesCarryOverUntilACycleBringsItsOwn) {
    const std::string lateGsv = Sentence("GPGSV,1,1,01,30,50,100,40");
    Feed({kGga, kGsv1, kGsv2, kGsv3, kRmc, "", // nine satellites
          kGga, kRmc, "",                      // no GSV
          lateGsv, kGga, kRmc, "",             // GSV wiped by the GGA after it
          kGga, lateGsv, kRmc});               // a sky of its own
    ASSERT_TRUE(engine.Poll());
    // A copy, since every later cycle overwrites lastFix.
    const FixRecord first = engine.lastFix;
    ASSERT_EQ(first.satelliteCount, 9);
    // Cycle 2 has no GSV at all. Cycle 3 has one, but ahead of its GGA, and the GGA starts the
    // record afresh; both must fall back on the nine satellites of cycle 1.
    for (int cycle = 2; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(engine.Poll());
        EXPECT_EQ(engine.lastFix.satelliteCount, 9);
        EXPECT_EQ(std::memcmp(engine.lastFix.satellites, first.satellites, sizeof first.satellites),
                  0);
    }
    ASSERT_TRUE(engine.Poll());
    EXPECT_EQ(engine.lastFix.satelliteCount, 1);
    EXPECT_EQ(engine.lastFix.satellites[0].prn, 30);
    // The new sky replaces the old list instead of overwriting its first entry: slot 1 held a
    // satellite of cycle 1 and must now be empty.
    EXPECT_EQ(engine.lastFix.satellites[1].prn, 0);
}

TEST_F(Poll, RejectedRmcStillClosesTheCycle) {
    Plugin plugin{{&kOps, nullptr}, "plug"};
    AddPlugin(plugin);
    // The date has five digits instead of six, but the checksum is right, so the line passes as a
    // sentence and fails only when its fields are read.
    const std::string badDate =
        Sentence("GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,23039,003.1,W");
    Feed({kGga, badDate, "", kGga});
    ASSERT_TRUE(engine.Poll());
    EXPECT_EQ(Names(), (std::vector<std::string>{"plug.OnCycle", "plug.OnFix"}));
    EXPECT_EQ(engine.lastFix.fixQuality, 1);
    EXPECT_NE(engine.lastFix.latitude, 0.0);
    // Nothing from the rejected RMC is kept, not even its well-formed time, speed and course,
    // while the position from the GGA stands.
    EXPECT_EQ(engine.lastFix.fixTime.dwLowDateTime, 0u);
    EXPECT_EQ(engine.lastFix.fixTime.dwHighDateTime, 0u);
    EXPECT_EQ(engine.lastFix.speed, 0);
    EXPECT_EQ(engine.lastFix.course, 0);
    EXPECT_EQ(engine.cycleText[0], '\0');
}

TEST_F(Poll, BadLinesReachNothing) {
    Plugin plugin{{&kOps, nullptr}, "plug"};
    AddPlugin(plugin);
    // Lines that fail in different ways: wrong checksums, text that is no sentence, and a sentence
    // without its leading "$". They are placed between a good GGA and a good RMC so that any
    // effect would show in that cycle.
    const std::vector<std::string> garbage = {
        BadSentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1"),
        BadSentence("GPGSV,1,1,01,30,50,100,40"), // would add a satellite
        "# Name: a comment\n",
        "GPGSA,A,3,04*2E\r\n",
        BadSentence("GPRMC,123519.25,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
    };
    std::vector<std::string> script = {kGga};
    script.insert(script.end(), garbage.begin(), garbage.end());
    script.push_back(kRmc);
    Feed(script);
    ASSERT_TRUE(engine.Poll()); // the bad RMC closes nothing; the good one does
    EXPECT_EQ(output->sentences, (std::vector<std::string>{kGga, kRmc}));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].cycleText, kGga + kRmc);
    EXPECT_EQ(engine.lastFix.satelliteCount, 0);
}

// A checksum-valid filler line of exactly the given length, "\r\n" included.
std::string Filler(size_t length) {
    std::string body = "PXXXX,";
    // The 6 are the "$", the "*", two checksum digits and "\r\n" that Sentence adds. For a length
    // of 95 the body is 89 characters, 83 of them "x". A length below 12 would make the unsigned
    // subtraction wrap.
    body.append(length - body.size() - 6, 'x');
    std::string line = Sentence(body);
    EXPECT_EQ(line.size(), length);
    return line;
}

TEST_F(Poll, CycleTextRestartsWhenALineWouldOverflowIt) {
    struct Case {
        size_t filled;
        size_t line;
        bool restarts;
    } cases[] = {
        {4000, 100, true}, // fewer than 100 characters free: the text becomes that line
        {4000, 95, false}, // exactly 4095 characters fit
        {4000, 96, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Twenty lines of 200 characters make up the 4000.
        std::vector<std::string> script(20, Filler(c.filled / 20));
        script.push_back(Filler(c.line));
        Feed(script);
        // The filler sentences close no cycle, so the text is still there to be inspected after
        // the poll.
        EXPECT_FALSE(engine.Poll());
        std::string expected = c.restarts ? script.back() : Join(script);
        EXPECT_EQ(std::string(engine.cycleText), expected);
        // The cases share one engine, and the sums above hold only if each starts from an empty
        // text.
        engine.cycleText[0] = '\0';
    }
}

TEST_F(Poll, StoppedSourceIsDroppedOnTheThirdPoll) {
    bool destroyed = false;
    engine.ReplaceSource(
        new MemorySource({kGga, kRmc, "", kGga}, MemorySource::End::Stop, &destroyed));
    ASSERT_TRUE(engine.Poll());
    ASSERT_NE(engine.lastFix.fixQuality, 0);
    EXPECT_FALSE(engine.Poll()); // the source finds its end and closes
    // The GGA after the gap has begun a new cycle, which gives the drop below something to clear
    // from workingFix.
    EXPECT_NE(engine.workingFix.fixQuality, 0);
    EXPECT_FALSE(engine.Poll()); // ReadLine reports the stop
    EXPECT_FALSE(destroyed);
    // True here does not mean that a cycle closed: the poll also returns true when it drops a
    // stopped source, because the routing text and the records have changed.
    EXPECT_TRUE(engine.Poll()); // dropped
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(engine.source, nullptr);
    EXPECT_STREQ(engine.statusText.c_str(), L"NULL -> COM5");
    EXPECT_TRUE(IsZero(engine.lastFix));
    EXPECT_TRUE(IsZero(engine.workingFix));
    EXPECT_FALSE(engine.Poll()); // no source: nothing happens
}

// Lines of a receiver that is left in mid-cycle never reach the first cycle of the next
// one: neither when a selection replaces the source nor when a stopped source is dropped.
TEST_F(Poll, ANewSourceStartsWithAnEmptyCycle) {
    for (bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "stopped source dropped" : "new selection");
        events.clear();
        Plugin plugin{{&kOps, nullptr}, "plug"};
        // The plug-in of the previous pass has gone out of scope; without this AddPlugin would
        // link the new node to a dead one.
        PluginList = nullptr;
        AddPlugin(plugin);
        Feed({kGga, kGsa}, dropped ? MemorySource::End::Stop : MemorySource::End::Idle);
        EXPECT_FALSE(engine.Poll());
        ASSERT_EQ(std::string(engine.cycleText), kGga + kGsa);
        if (dropped) {
            EXPECT_FALSE(engine.Poll()); // the source reports its stop
            EXPECT_TRUE(engine.Poll());  // and is dropped
            EXPECT_EQ(engine.source, nullptr);
        } else {
            engine.ApplySelection(nullptr, L"NULL", false);
        }
        EXPECT_EQ(engine.cycleText[0], '\0');

        engine.ApplySelection(new MemorySource({kGga, kGsv3, kRmc}), L"UDP ", false);
        ASSERT_TRUE(engine.Poll());
        ASSERT_EQ(Names(), (std::vector<std::string>{"plug.OnCycle", "plug.OnFix"}));
        // Had the abandoned GGA and GSA survived, this text would begin with them.
        EXPECT_EQ(events[0].cycleText, kGga + kGsv3 + kRmc);
    }
}

TEST(MuxEngineTest, ConstructedEmpty) {
    MuxEngine engine;
    EXPECT_EQ(engine.cycleText[0], '\0');
    EXPECT_EQ(engine.logFile, INVALID_HANDLE_VALUE);
    EXPECT_EQ(engine.source, nullptr);
    EXPECT_EQ(engine.output, nullptr);
    EXPECT_TRUE(engine.statusText.IsEmpty());
    EXPECT_TRUE(engine.logFolder.IsEmpty());
    EXPECT_TRUE(IsZero(engine.lastFix));
    EXPECT_TRUE(IsZero(engine.workingFix));
    EXPECT_FALSE(engine.Poll());
}

TEST(MuxEngineTest, ReplaceSourceStoresThenDestroysThePrevious) {
    MuxEngine engine;
    bool firstGone = false, secondGone = false;
    // The return value tells whether the engine now has a source, which is why passing null below
    // gives false.
    EXPECT_TRUE(engine.ReplaceSource(new MemorySource({}, MemorySource::End::Idle, &firstGone)));
    auto *second = new MemorySource({}, MemorySource::End::Idle, &secondGone);
    EXPECT_TRUE(engine.ReplaceSource(second));
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(engine.source, second);
    EXPECT_TRUE(engine.ReplaceSource(second)); // the same source again is kept, not freed
    EXPECT_FALSE(secondGone);
    EXPECT_FALSE(engine.ReplaceSource(nullptr));
    EXPECT_TRUE(secondGone);
}

std::string ReadHostFile(const std::string &path) {
    // A file that cannot be opened yields an empty string, so a missing log shows up as a failed
    // comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HostFileExists(const std::string &path) { return std::ifstream(path).good(); }

// The log on a device root with a virtual clock at 14:07:30 UTC on 3 March 2008.
class Log : public Poll {
protected:
    void SetUp() override {
        Poll::SetUp();
        // SYSTEMTIME has the day of the week between month and day: the 1 is Monday and the second
        // 3 is the day of the month.
        SYSTEMTIME start = {2008, 3, 1, 3, 14, 7, 30, 0};
        PlatformClockUseVirtual(1000, &start);
        // The trailing backslash matters, because the file name is appended to this text as it
        // stands.
        engine.logFolder.Assign(L"\\My Documents\\");
    }
    void TearDown() override {
        // The log must be closed here and not left to the engine: the engine belongs to the base
        // fixture and is destroyed after root, the device root that holds the file.
        engine.SetLogging(false);
        PlatformClockUseReal();
        Poll::TearDown();
    }
    // Declared before logPath, whose initialiser already calls it.
    fixtures::DeviceRoot root;
    // The digits are year, month, day, hour and minute, two each: 08 03 03 14 07.
    const std::string logPath = root.Host("My Documents/GPS0803031407.LOG");
};

TEST_F(Log, NamedAfterTheUtcMinuteAndHoldsExactlyTheValidLines) {
    engine.ApplySelection(new MemorySource({kGga, BadSentence("GPGSA,A,3"), kRmc}), L"EMUL", true);
    EXPECT_STREQ(engine.statusText.c_str(), L"EMUL -> COM5");
    ASSERT_TRUE(engine.IsLogOpen());
    ASSERT_TRUE(HostFileExists(logPath));
    ASSERT_TRUE(engine.Poll());

    // A new source with logging unchanged keeps the same file and appends to it.
    HANDLE log = engine.logFile;
    engine.ApplySelection(new MemorySource({kGsa}), L"UDP ", true);
    EXPECT_EQ(engine.logFile, log);
    EXPECT_STREQ(engine.statusText.c_str(), L"UDP  -> COM5");
    // A lone GSA closes no cycle, yet it is logged. The file is read next while the log is still
    // open, so lines must reach it without waiting for the close.
    EXPECT_FALSE(engine.Poll());
    EXPECT_EQ(ReadHostFile(logPath), kGga + kRmc + kGsa);

    engine.ApplySelection(nullptr, L"NULL", false);
    EXPECT_FALSE(engine.IsLogOpen());
    EXPECT_STREQ(engine.statusText.c_str(), L"NULL -> COM5");
}

TEST_F(Log, ReopeningWithinTheMinuteAppendsToTheSameFile) {
    engine.SetLogging(true);
    engine.ReplaceSource(new MemorySource({kGga, kRmc, "", kGsa})); // the GSA comes later
    ASSERT_TRUE(engine.Poll());
    engine.SetLogging(false);
    EXPECT_EQ(ReadHostFile(logPath), kGga + kRmc);

    PlatformClockAdvance(20000); // 14:07:50: switched on again, or a new run of the program
    MuxEngine again;
    again.logFolder.Assign(L"\\My Documents\\");
    // Both ways back into the same minute are tried, the engine that wrote the file and one that
    // has never seen it. Opening must not truncate the file in either case.
    for (MuxEngine *e : {&engine, &again}) {
        e->SetLogging(true);
        ASSERT_TRUE(e->IsLogOpen());
        EXPECT_EQ(ReadHostFile(logPath), kGga + kRmc) << "nothing recorded is lost";
        e->SetLogging(false);
    }
    engine.SetLogging(true);
    EXPECT_FALSE(engine.Poll());
    EXPECT_EQ(ReadHostFile(logPath), kGga + kRmc + kGsa) << "new lines go at the end";

    PlatformClockAdvance(10000); // 14:08:00: a new file
    // Logging is still on from the step before. Calling this again opens a file under the name of
    // the current minute, with no need to switch off first.
    engine.SetLogging(true);
    EXPECT_TRUE(HostFileExists(root.Host("My Documents/GPS0803031408.LOG")));
}

TEST_F(Log, FolderIsAPlainPrefixAndAnOverlongNameIsRefused) {
    engine.logFolder.Assign(L"\\My Documents\\track");
    engine.SetLogging(true);
    EXPECT_TRUE(engine.IsLogOpen());
    EXPECT_TRUE(HostFileExists(root.Host("My Documents/trackGPS0803031407.LOG")));

    // Four nested folders of 99 characters, then a prefix that brings the folder to 494 or
    // 495 characters: with the 17 of "GPS0803031407.LOG" the name has 511 (fits the
    // 512-character buffer) or 512 (refused, rather than opened under a cut name).
    std::wstring folder = L"\\My Documents\\";
    std::string host = root.Host("My Documents");
    for (int i = 0; i < 4; ++i) {
        folder += std::wstring(99, L'a' + i) + L"\\";
        host += "/" + std::string(99, char('a' + i));
        std::filesystem::create_directory(host);
    }
    for (size_t length : {size_t(494), size_t(495)}) {
        // "\My Documents\" has 14 characters and the four folders add 100 each with their
        // backslash, 414 in all, so 80 or 81 "x" are appended.
        std::wstring prefix = folder + std::wstring(length - folder.size(), L'x');
        engine.logFolder.Assign(prefix.c_str());
        engine.SetLogging(true);
        // In the second pass the log of the first is still open when the call is made, so a
        // refused name must also leave the engine without any log.
        EXPECT_EQ(engine.IsLogOpen(), length == 494) << length;
    }
    auto entries = std::distance(std::filesystem::directory_iterator(host), {});
    // Just the file of the 494 pass. Opening the longer name in a cut form would have left a
    // second entry.
    EXPECT_EQ(entries, 1);
}

// A write cut short (here by a file size limit, as a full disk cuts it) turns logging off:
// the rest of the poll still reaches the port, the routing text and standard error say why,
// nothing is appended after the cut line, and a log reopened in the same minute starts on a
// line of its own.
TEST_F(Log, AShortWriteTurnsLoggingOffAndLeavesNoGluedLine) {
    engine.ApplySelection(new MemorySource({kGga, kRmc, "", kGsa, kGga, kRmc}), L"EMUL", true);
    ASSERT_TRUE(engine.IsLogOpen());
    rlimit before{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    rlimit small = before;
    // Room for the whole GGA and 20 bytes of the RMC, so the second write is the one cut short.
    // Only the soft limit is lowered, which lets the process raise it again afterwards.
    small.rlim_cur = kGga.size() + 20;
    // By default this signal ends the process when a write passes the limit; ignored, the failure
    // comes back to the writer as a result it can handle.
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(engine.Poll());
    // The limit applies to the whole process, so it is lifted before the checks and the second
    // poll.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStderr().find("NMEA log could not be written"));
    EXPECT_FALSE(engine.IsLogOpen());
    // The 31 characters run up to the space after the colon; the reason that follows is left open.
    EXPECT_EQ(0, std::wcsncmp(engine.statusText.c_str(), L"EMUL -> COM5 (LOG desactivado: ", 31))
        << engine.statusText.c_str();
    // Logging does not resume by itself once there is room: the file checked below has not grown
    // during this cycle.
    EXPECT_TRUE(engine.Poll()) << "the next cycle with the room back";
    EXPECT_EQ(output->sentences, (std::vector<std::string>{kGga, kRmc, kGsa, kGga, kRmc}));
    EXPECT_EQ(ReadHostFile(logPath), kGga + kRmc.substr(0, 20));

    engine.SetLogging(true);
    engine.ReplaceSource(new MemorySource({kGsa}));
    EXPECT_FALSE(engine.Poll());
    // The reopened log ends the cut line with "\r\n" before the GSA. Without it the 20 bytes of
    // the RMC and the new sentence would form one unreadable line.
    EXPECT_EQ(ReadHostFile(logPath), kGga + kRmc.substr(0, 20) + "\r\n" + kGsa);
}

// A disk that is full from the first byte on: the status names it.
TEST_F(Log, AFullDiskIsNamedInTheRoutingText) {
    engine.ApplySelection(new MemorySource({kGga, kRmc}), L"COM2", false);
    // On Linux /dev/full opens normally and fails every write with "no space left", so the failure
    // comes at the first sentence and not at the open.
    ASSERT_TRUE(engine.OpenLogFile(L"\\Host\\dev\\full"));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(engine.Poll());
    // Two sentences are polled but the message appears once, since the first failure has already
    // switched the log off.
    EXPECT_EQ("orbimux: the NMEA log could not be written (disk full); logging is off\n",
              testing::internal::GetCapturedStderr());
    EXPECT_FALSE(engine.IsLogOpen());
    EXPECT_STREQ(engine.statusText.c_str(), L"COM2 -> COM5 (LOG desactivado: disco lleno)");
}

} // namespace

TEST_F(Poll, ClosesEveryQueuedCycleUpToTheBound) {
    Plugin plugin{{&kOps, nullptr}, "plug"};
    AddPlugin(plugin);
    new Connection("conn");
    // 40 seconds queued at once, as a 10 Hz receiver leaves after a stall of four seconds.
    std::vector<std::string> script;
    for (int i = 0; i < 40; ++i) {
        script.push_back(kGga);
        script.push_back(kRmc);
    }
    MemorySource *source = Feed(script);
    const std::vector<std::string> oneCycle = {"conn.OnFix", "conn.OnCycle", "plug.OnCycle",
                                               "plug.OnFix"};
    // One poll closes at most 16 cycles, so 40 queued ones take 16 + 16 + 8; the backlog is spread
    // over polls and none of it is skipped.
    for (size_t expected : {16u, 16u, 8u}) {
        SCOPED_TRACE(expected);
        events.clear();
        ASSERT_TRUE(engine.Poll());
        ASSERT_EQ(events.size(), 4 * expected);
        for (size_t i = 0; i < events.size(); ++i) {
            // The remainder picks the place within a cycle: every listener is through with one
            // cycle before the next is delivered, so queued cycles never interleave.
            EXPECT_EQ(events[i].what, oneCycle[i % 4]);
            if (events[i].what.ends_with("OnCycle")) {
                EXPECT_EQ(events[i].cycleText, kGga + kRmc);
            }
        }
    }
    EXPECT_EQ(source->Remaining(), 0u);
    EXPECT_EQ(output->sentences.size(), script.size());
    events.clear();
    EXPECT_FALSE(engine.Poll());
    EXPECT_TRUE(events.empty());
}

// Sentences of one talker at one time of day ("" for a receiver without a fix yet).
std::string Gga(const std::string &talker, const std::string &time, const std::string &used) {
    // The fix quality is always 1 here; used goes in as text and needs its leading zero, as in
    // "08".
    return Sentence(talker + "GGA," + time + ",4807.038,N,01131.000,E,1," + used +
                    ",0.9,545.4,M,46.9,M,,");
}
std::string Rmc(const std::string &talker, const std::string &time) {
    return Sentence(talker + "RMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,,");
}

TEST_F(Poll, AnyTalkerTakesEachFixOnce) {
    const std::string t1 = "123519.00", t2 = "123520.00";
    // Each script is polled to its end, and the cases fix when sentences count as the same second.
    // In "the other order", the GN line opens 12:35:19, the GP line repeats it, and the GN line
    // for 12:35:20 closes it: one cycle, with the second still waiting. Without a time, a talker's
    // return marks the new second instead: the second GP line closes what the first GP and GN
    // lines shared.
    const struct Case {
        const char *legend;
        bool anyTalker;
        std::vector<std::string> script;
        size_t cycles;
        int lastUsed; // satellitesUsed of the last fix
    } cases[] = {
        {"off: only the GPS talker closes",
         false,
         {Gga("GN", t1, "08"), Rmc("GN", t1), Gga("GP", t1, "07"), Rmc("GP", t1)},
         1,
         7},
        {"GPS and mixed RMC of one second: the first closes",
         true,
         {Gga("GN", t1, "08"), Rmc("GP", t1), Rmc("GN", t1), Gga("GN", t2, "09"), Rmc("GP", t2),
          Rmc("GN", t2)},
         2,
         9},
        // Without a GGA before it an RMC begins its cycle, which ends when the next begins:
        // the last RMC of these scripts still waits for the next cycle's first line.
        {"the other order",
         true,
         {Rmc("GN", t1), Rmc("GP", t1), Rmc("GN", t2), Rmc("GP", t2)},
         1,
         0},
        {"no time yet from either talker: one cycle a second",
         true,
         {Rmc("GP", ""), Rmc("GN", ""), Rmc("GP", ""), Rmc("GN", "")},
         1,
         0},
        {"one talker repeating its time closes each", true, {Rmc("GN", t1), Rmc("GN", t1)}, 1, 0},
        {"a new time closes", true, {Rmc("GN", t1), Rmc("GP", t2)}, 1, 0},
        {"GGA of one second under two talkers: the first is taken",
         true,
         {Gga("GP", t1, "08"), Gga("GL", t1, "02"), Rmc("GN", t1)},
         1,
         8},
        {"a later second's GGA replaces",
         true,
         {Gga("GP", t1, "08"), Gga("GP", t2, "05"), Rmc("GN", t2)},
         1,
         5},
        {"proprietary and odd talkers close nothing",
         true,
         {Rmc("PG", t1), Rmc("G", t1), Rmc("GNX", t1), Rmc("gn", t1)},
         0,
         0},
    };
    Plugin plugin{{&kOps, nullptr}, "plug"};
    AddPlugin(plugin);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.legend);
        events.clear();
        output->sentences.clear();
        // Hides the fixture's engine on purpose: a fresh one per case starts with no remembered
        // time or talker and an empty lastFix.
        MuxEngine engine;
        engine.output = new RecordingOutput(5);
        auto *forwarded = static_cast<RecordingOutput *>(engine.output);
        engine.SetAnyTalker(c.anyTalker);
        engine.ReplaceSource(new MemorySource(c.script));
        while (engine.Poll()) {
        }
        // Two events a cycle, OnCycle and OnFix of the single plug-in; no connection is created in
        // this test.
        EXPECT_EQ(events.size(), 2 * c.cycles);
        EXPECT_EQ(forwarded->sentences, c.script); // repeats are forwarded all the same
        if (c.cycles) {
            EXPECT_EQ(engine.lastFix.satellitesUsed, c.lastUsed);
        }
    }
}

TEST_F(Poll, AnyTalkerFillsTheRecordFromEveryConstellation) {
    engine.SetAnyTalker(true);
    // The leading RMC belongs to the second before. The GGA for 12:35:20 starts the cycle that is
    // checked, and the last RMC closes it. Each GSV calls itself message 1 of 1 for its own
    // talker, so the lists must add up, 2 + 1 + 1 + 1, instead of replacing one another.
    Feed({Rmc("GN", "123519.00"), Gga("GN", "123520.00", "12"),
          Sentence("GPGSV,1,1,02,05,40,083,46,12,10,100,30,1"),
          Sentence("GLGSV,1,1,01,70,20,200,35,1"), Sentence("GAGSV,1,1,01,11,60,300,41,7"),
          Sentence("GBGSV,1,1,01,23,30,020,38,1"), Rmc("GN", "123520.00")});
    ASSERT_TRUE(engine.Poll());
    const FixRecord &fix = engine.lastFix;
    EXPECT_EQ(fix.fixQuality, 1);
    EXPECT_EQ(fix.satellitesUsed, 12);
    EXPECT_EQ(fix.speed, 41);
    ASSERT_EQ(fix.satelliteCount, 5);
    // One number has to tell the constellations apart: GPS 5 and 12 and GLONASS 70 stay as sent,
    // Galileo 11 becomes 111 (+100) and BeiDou 23 becomes 163 (+140).
    const int prns[] = {5, 12, 70, 111, 163};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fix.satellites[i].prn, prns[i]) << i;

    // Turned off again: the same sentences change nothing.
    engine.SetAnyTalker(false);
    Feed({Gga("GN", "123521.00", "12"), Sentence("GLGSV,1,1,01,70,20,200,35,1"),
          Rmc("GN", "123521.00")});
    EXPECT_FALSE(engine.Poll());
    // The record was zeroed when the previous cycle closed, so any GN or GL sentence that still
    // got through would show here.
    EXPECT_TRUE(IsZero(engine.workingFix));
}
