// Every program and devctl subcommand as a user runs it: --help on standard output with
// status 0, --version with the project's version, an unknown option as a one-line usage
// error with status 2, bad values refused by name, and both value forms and decimal
// durations taken.
#include "cmdline/version.h"
#include "fixtures/device_root.h"
#include "fixtures/pty_pair.h"
#include "fixtures/run_program.h"

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Starts the built programs from one folder and judges them by exit status, standard output and
// standard error. An Invocation names a program and perhaps its subcommand, and RunAs puts the
// subcommand's words ahead of the options and bounds the run. The first two tests walk tables, so
// coverage grows by adding rows, while the others compare whole streams or look at what a run left
// behind. The devctl test also reads the registry from its own process, to see what the child
// stored there.
const std::string kBin = ORBIMUX_BIN_DIR;

struct Invocation {
    std::string program;
    std::vector<std::string> words; // a subcommand's name, or nothing
    // Gives "devctl map" for the trace, so a failure inside a loop tells which row it came from.
    std::string Shown() const {
        std::string shown = program;
        for (const std::string &w : words)
            shown += " " + w;
        return shown;
    }
};

// Each subcommand has its own row, as it must answer --help, --version and unknown options itself.
// A new program or subcommand is covered only once it is listed here.
const std::vector<Invocation> kEveryProgram = {
    {"orbimux", {}},         {"devmgr", {}},        {"gpssim", {}},        {"modemsim", {}},
    {"devctl", {}},          {"devctl", {"reg"}},   {"devctl", {"map"}},   {"devctl", {"unmap"}},
    {"devctl", {"devices"}}, {"devctl", {"cat"}},   {"devctl", {"start"}}, {"devctl", {"stop"}},
    {"devctl", {"status"}},  {"devctl", {"serve"}}, {"devctl", {"pty"}},   {"devctl", {"bridge"}},
};

// The subcommand has to come first: {"devctl", {"cat"}} with {"COM7"} runs "devctl cat COM7". The
// last argument limits the run to 60 seconds.
fixtures::ProgramResult RunAs(const Invocation &who, std::vector<std::string> args) {
    std::vector<std::string> all = who.words;
    all.insert(all.end(), args.begin(), args.end());
    return fixtures::RunProgram(kBin + "/" + who.program, all, 60);
}

// Counts newline characters, so a message lacking its final "\n" counts as 0 and fails the
// one-line check.
size_t Lines(const std::string &text) {
    size_t count = 0;
    for (char c : text)
        count += c == '\n';
    return count;
}

class ProgramOptions : public ::testing::Test {
protected:
    // The test framework builds a new fixture object for each test, so each has a DeviceRoot of
    // its own.
    fixtures::DeviceRoot root_; // nothing here may reach a daemon, but if it did, not ours
};

TEST_F(ProgramOptions, EveryProgramAnswersHelpVersionAndUnknownOptions) {
    for (const Invocation &who : kEveryProgram) {
        SCOPED_TRACE(who.Shown());
        fixtures::ProgramResult help = RunAs(who, {"--help"});
        EXPECT_EQ(0, help.status);
        // rfind with position 0 can match only at the very start, so any text before "usage:"
        // fails.
        EXPECT_EQ(0u, help.out.rfind("usage:", 0)) << help.out;
        EXPECT_NE(std::string::npos, help.out.find("--version"));
        EXPECT_EQ("", help.err);

        fixtures::ProgramResult version = RunAs(who, {"--version"});
        EXPECT_EQ(0, version.status);
        // Only the program is named, even for a subcommand: "devctl map --version" prints "devctl"
        // and the version.
        EXPECT_EQ(who.program + " " ORBIMUX_VERSION "\n", version.out);

        fixtures::ProgramResult unknown = RunAs(who, {"--no-such-option"});
        EXPECT_EQ(2, unknown.status);
        EXPECT_EQ("", unknown.out);
        EXPECT_EQ(1u, Lines(unknown.err)) << unknown.err;
        EXPECT_NE(std::string::npos, unknown.err.find("--no-such-option")) << unknown.err;
    }
}

TEST_F(ProgramOptions, BadValuesAreRefusedByNameWithStatusTwo) {
    // Besides plain nonsense, the rows hold near misses: a comma as decimal point, digits that are
    // not octal in a mode, a fraction for --split, and an empty "--root=", which must be refused
    // just like a missing value.
    const struct {
        Invocation who;
        std::vector<std::string> args;
        const char *named; // what the message must name
    } kCases[] = {
        {{"devctl", {"cat"}}, {"COM7", "--seconds=-1"}, "--seconds"},
        {{"devctl", {"cat"}}, {"COM7", "--seconds", "2,5"}, "--seconds"},
        {{"devctl", {"cat"}}, {"COM7", "--seconds"}, "--seconds"},
        {{"devctl", {"pty"}}, {"COM7", "--link", "/tmp/x", "--mode=0999"}, "--mode"},
        {{"devctl", {"bridge"}},
         {"add", "b", "pty", "COM7", "--link=/tmp/x", "--mode", "8"},
         "mode"},
        {{"devctl", {"serve"}}, {"COM7", "--poll=yes"}, "--poll"},
        {{"devmgr", {}}, {"--root"}, "--root"},
        {{"devmgr", {}}, {"--root="}, "--root"},
        {{"gpssim", {}}, {"--stdout", "--rate=1001"}, "--rate"},
        {{"gpssim", {}}, {"--stdout", "--count", "-1"}, "--count"},
        {{"gpssim", {}}, {"--stdout", "--lat", "95"}, "--lat"},
        {{"modemsim", {}}, {"--dial-delay=soon"}, "--dial-delay"},
        {{"modemsim", {}}, {"--split", "1.5"}, "--split"},
        {{"modemsim", {}}, {"--echo=maybe"}, "--echo"},
        {{"orbimux", {}}, {"extra"}, "extra"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.who.Shown() + " " + c.args.back());
        fixtures::ProgramResult r = RunAs(c.who, c.args);
        EXPECT_EQ(2, r.status);
        // A substring is enough, so the wording of a message may change as long as it still names
        // the option or word at fault.
        EXPECT_NE(std::string::npos, r.err.find(c.named)) << r.err;
    }
}

TEST_F(ProgramOptions, BothValueFormsAndDecimalRatesGiveTheSameStream) {
    const std::vector<std::string> joined = {"--stdout", "--count=3", "--rate=2.5",
                                             "--start-time=2026-12-22T10:00:00Z", "--lat=-3.5"};
    // "-3.5" stands as an argument of its own here and must be taken as the value of --lat, not as
    // an option.
    const std::vector<std::string> spaced = {
        "--stdout", "--count", "3", "--rate", "2.5", "--start-time", "2026-12-22T10:00:00Z",
        "--lat",    "-3.5"};
    fixtures::ProgramResult a = RunAs({"gpssim", {}}, joined);
    fixtures::ProgramResult b = RunAs({"gpssim", {}}, spaced);
    EXPECT_EQ(0, a.status) << a.err;
    EXPECT_EQ(0, b.status) << b.err;
    EXPECT_FALSE(a.out.empty());
    EXPECT_EQ(a.out, b.out);
    // 3.5 degrees south is 3 degrees 30 minutes, "0330.0000,S". Equal streams alone would not show
    // this, since both runs could have ignored --lat.
    EXPECT_NE(std::string::npos, a.out.find(",0330.0000,S,")) << a.out; // --lat was applied
}

// devctl map's --name=value reaches the registry, and devctl cat ends after a decimal
// number of seconds, given either way.
TEST_F(ProgramOptions, DevctlTakesValuesJoinedOrSpacedAndDecimalSeconds) {
    // The pseudo-terminal stands in for the serial device behind COM3 and must stay open until the
    // cat runs are over.
    fixtures::PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    fixtures::ProgramResult map =
        RunAs({"devctl", {"map"}}, {"COM3", pty.SlavePath(), "--name=GPS USB"});
    ASSERT_EQ(0, map.status) << map.err;
    HKEY key = nullptr;
    // The mapping of COM3 is expected under the key Serial3.
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn\\Serial3", 0, KEY_READ, &key));
    WCHAR name[64] = {};
    // The size is in bytes and holds back one WCHAR of the zeroed buffer, so the name stays
    // terminated for the comparison even if the stored value has no terminator.
    DWORD size = sizeof name - sizeof(WCHAR);
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"FriendlyName", nullptr, nullptr,
                                              reinterpret_cast<BYTE *>(name), &size));
    RegCloseKey(key);
    EXPECT_STREQ(L"GPS USB", name);

    // The second form also puts the option ahead of the port, so the order of the two must not
    // matter.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"COM3", "--seconds=0.5"},
          std::vector<std::string>{"--seconds", "0.5", "COM3"}}) {
        auto start = std::chrono::steady_clock::now();
        fixtures::ProgramResult cat = RunAs({"devctl", {"cat"}}, args);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(0, cat.status) << cat.err;
        // It ran (half a second at least) and ended by itself (the run's bound is 60 s).
        EXPECT_GE(took, std::chrono::milliseconds(500));
    }
    // Clears up after the runs above; the result is not checked, so a failing stop does not fail
    // the test.
    RunAs({"devctl", {"stop"}}, {});
}

} // namespace
