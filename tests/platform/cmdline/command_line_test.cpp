// The one option parser in process: both value forms, flags and optional values, operands
// anywhere or from the first one on, the usage errors, and the value readers' limits.
#include "cmdline/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs argument lists through cmdline::Parse and compares the status, options and operands with
// what is expected. ParseArgs does this for most cases by flattening the parsed result into
// strings, while the test of the messages calls Parse itself to see both output streams. All of
// them share kSpecs, which has an option that needs a value, one that takes none and one that may
// have one. The last test leaves parsing aside and checks the readers that turn option values into
// numbers.
const std::vector<cmdline::OptionSpec> kSpecs = {
    {"seconds", cmdline::Arg::kRequired},
    {"poll", cmdline::Arg::kNone},
    {"echo", cmdline::Arg::kOptional},
};

// Plain strings let a table row state the whole result. Order and repeats survive
// ("seconds=1;seconds=2;"), and "echo;" stays distinct from an option given an empty value,
// "echo=;".
struct Outcome {
    int status;
    std::string options;  // "name=value;" per option, "name;" without a value
    std::string operands; // joined with ","
};

// Takes args by value because argv needs writable pointers into strings that live through the
// call. argv holds the arguments alone: the program name goes to Parse separately, with the usage
// text.
Outcome ParseArgs(std::vector<std::string> args,
                  cmdline::Operands operands = cmdline::Operands::kAnywhere) {
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    cmdline::Parsed parsed;
    // Keeps help and error texts out of the test log. Both captures must be ended before
    // returning, since gtest allows one at a time per stream and the next call starts new ones.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = cmdline::Parse({"prog", "usage: prog\n"}, kSpecs, int(argv.size()), argv.data(),
                                &parsed, operands);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    Outcome o{status, "", ""};
    for (const cmdline::Option &option : parsed.options)
        o.options += option.name + (option.hasValue ? "=" + option.value : "") + ";";
    for (size_t i = 0; i < parsed.operands.size(); ++i)
        o.operands += (i ? "," : "") + parsed.operands[i];
    return o;
}

// The status is kRun when the program should go on, 0 after help and 2 after a usage error. An
// abbreviated option is reported under its full name, so "--sec=1" gives "seconds=1;".
TEST(CommandLine, ParsesEveryFormAndRefusesWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char *options;
        const char *operands;
    } kCases[] = {
        {{"COM7", "--seconds=2.5"}, cmdline::kRun, "seconds=2.5;", "COM7"},
        {{"--seconds", "2.5", "COM7"}, cmdline::kRun, "seconds=2.5;", "COM7"},
        {{"--seconds", "-3"}, cmdline::kRun, "seconds=-3;", ""}, // a value may start with '-'
        {{"--seconds=1", "--seconds=2"}, cmdline::kRun, "seconds=1;seconds=2;", ""},
        {{"--poll", "--echo", "--echo=off"}, cmdline::kRun, "poll;echo;echo=off;", ""},
        {{"--echo", "on"}, cmdline::kRun, "echo;", "on"}, // an optional value needs '='
        {{"--", "--poll", "-x"}, cmdline::kRun, "", "--poll,-x"},
        {{"--sec=1"}, cmdline::kRun, "seconds=1;", ""}, // unambiguous abbreviations
        {{"--help"}, 0, "", ""},
        {{"--version", "--bogus"}, 2, "", ""}, // nothing runs after a usage error
        {{"--bogus"}, 2, "", ""},
        {{"-x"}, 2, "", ""},
        {{"--seconds"}, 2, "", ""},
        {{"--poll=yes"}, 2, "", ""},
        {{"--help=1"}, 2, "", ""},
    };
    for (const auto &c : kCases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        Outcome o = ParseArgs(c.args);
        EXPECT_EQ(c.status, o.status) << shown;
        // After help or an error the options and operands are not compared, so the empty strings
        // in those rows promise nothing.
        if (c.status == cmdline::kRun) {
            EXPECT_EQ(c.options, o.options) << shown;
            EXPECT_EQ(c.operands, o.operands) << shown;
        }
    }
}

TEST(CommandLine, StopAtFirstOperandLeavesTheRestToASubcommand) {
    // "--poll" stands before the first operand and is parsed. From "cat" on everything is an
    // operand, even "--seconds", which kSpecs knows.
    Outcome o =
        ParseArgs({"--poll", "cat", "COM7", "--seconds", "1"}, cmdline::Operands::kStopAtFirst);
    EXPECT_EQ(cmdline::kRun, o.status);
    EXPECT_EQ("poll;", o.options);
    EXPECT_EQ("cat,COM7,--seconds,1", o.operands);
    // A second parse starts afresh, whatever the first left in getopt's state.
    EXPECT_EQ("seconds=1;", ParseArgs({"COM7", "--seconds", "1"}).options);
}

TEST(CommandLine, OperandsMayComeFirstEvenWhenPosixlyCorrectIsSet) {
    // With this variable set, GNU getopt stops at the first operand, which would turn "--seconds"
    // and "1" into operands here.
    setenv("POSIXLY_CORRECT", "1", 1);
    Outcome o = ParseArgs({"COM7", "--seconds", "1", "x"});
    // Removed before the checks, so that later tests in the same process do not inherit it.
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(cmdline::kRun, o.status);
    EXPECT_EQ("seconds=1;", o.options);
    EXPECT_EQ("COM7,x", o.operands);
}

TEST(CommandLine, ErrorsAreOneLineOnStandardErrorAndHelpGoesToStandardOutput) {
    std::string arg = "--bogus";
    char *argv[] = {arg.data()};
    cmdline::Parsed parsed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(2, cmdline::Parse({"prog sub", "usage: prog sub\n"}, kSpecs, 1, argv, &parsed));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("prog sub: unknown option --bogus (see prog sub --help)\n",
              testing::internal::GetCapturedStderr());

    // argv still points at arg's characters, so the new text must fit the storage already there.
    // Reading the captured output ended the first pair of captures, so a new pair is needed.
    arg = "--help";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, cmdline::Parse({"prog sub", "usage: prog sub\n"}, kSpecs, 1, argv, &parsed));
    EXPECT_EQ("usage: prog sub\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(CommandLine, ValueReadersTakeDecimalsWithinTheirRangeOnly) {
    long long ms = -7;
    EXPECT_TRUE(cmdline::ReadSeconds("2.5", 0, 60, &ms));
    EXPECT_EQ(2500, ms);
    // 0.0004 s is 0.4 ms and rounds to 0, whereas 150.5 ms below rounds up to 151.
    EXPECT_TRUE(cmdline::ReadSeconds("0.0004", 0, 60, &ms));
    EXPECT_EQ(0, ms);
    EXPECT_TRUE(cmdline::ReadMilliseconds("150.5", 0, 1000, &ms));
    EXPECT_EQ(151, ms);
    double d = 0;
    EXPECT_TRUE(cmdline::ReadDecimal("-3.75", -10, 10, &d));
    EXPECT_EQ(-3.75, d);
    long long n = 0;
    // The upper bound is itself allowed: 4096 passes and 4097 is refused further down.
    EXPECT_TRUE(cmdline::ReadInteger("4096", 0, 4096, &n));
    unsigned long mode = 0;
    EXPECT_TRUE(cmdline::ReadOctal("0660", 0777, &mode));
    EXPECT_EQ(0660u, mode);

    // No accepted text can give -7 in the range 0 to 60, so any write by a refused call would
    // show.
    ms = -7;
    // Some of these are refused for their form, not their value: strtod would read "1e1" as 10 and
    // "0x10" as 16, both within range.
    for (const char *bad :
         {"", "-1", "61", "1e1", "0x10", " 1", "1 ", "1.2.3", ".", "inf", "nan", "1,5", "+1"})
        EXPECT_FALSE(cmdline::ReadSeconds(bad, 0, 60, &ms)) << "'" << bad << "'";
    EXPECT_EQ(-7, ms) << "a refused text writes nothing";
    // "-0" is refused although zero is in range, and the 20-digit number is too large for a long
    // long.
    for (const char *bad : {"1.5", "4097", "-0", "99999999999999999999"})
        EXPECT_FALSE(cmdline::ReadInteger(bad, 0, 4096, &n)) << bad;
    // "1000" is 512 in octal, one above the limit 0777 (511); "0999" and "8" contain digits that
    // octal lacks.
    for (const char *bad : {"", "0999", "1000", "8", "-1"})
        EXPECT_FALSE(cmdline::ReadOctal(bad, 0777, &mode)) << bad;
}

} // namespace
