// One command-line style for every program of the project: long options as "--name value"
// or "--name=value", operands anywhere (and after "--" even when they begin with a dash),
// "--help" printed to standard output with status 0, "--version" with the project's
// version, and a usage error as one line on standard error with status 2.
//
// Parse wraps glibc's getopt_long; it keeps no state between calls, so a program may parse
// its own options and then those of a subcommand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The lines every --help text ends with.
#define CMDLINE_COMMON_HELP                                                                        \
    "  --help             show this help\n"                                                        \
    "  --version          show the version\n"

namespace cmdline {

enum class Arg {
    kNone,     // --flag
    kRequired, // --name VALUE or --name=VALUE
    kOptional, // --name or --name=VALUE (never takes the next argument)
};

struct OptionSpec {
    const char *name; // without the leading "--"
    Arg arg;
};

struct Option {
    std::string name; // without the leading "--"
    std::string value;
    bool hasValue = false;
};

struct Program {
    const char *name; // as messages show it: "devctl cat"
    const char *help; // the whole --help text, ending in a newline
};

struct Parsed {
    std::vector<Option> options; // in the order given; repeated options repeat
    std::vector<std::string> operands;
};

// Returned by Parse when the program is to run with what it parsed.
constexpr int kRun = -1;

enum class Operands {
    kAnywhere,   // options and operands mixed (devctl cat COM7 --seconds 2)
    kStopAtFirst // everything from the first operand on is an operand (a subcommand's line)
};

// Parses argv[0..argc) (the arguments only: no program name). Every program takes --help
// and --version besides specs. Returns kRun, or the exit status after --help or --version
// (0) or a usage error (2, reported).
int Parse(const Program &program, const std::vector<OptionSpec> &specs, int argc, char *const *argv,
          Parsed *parsed, Operands operands = Operands::kAnywhere);

// Reports "<program>: <message> (see <program> --help)" on standard error; returns 2.
int UsageError(const char *program, const std::string &message);

// Value readers for option texts; false when the text is not one or out of range.
// Decimal only, the whole text: no sign for the unsigned kinds, no spaces, no exponents.
bool ReadInteger(std::string_view text, long long low, long long high, long long *out);
bool ReadDecimal(std::string_view text, double low, double high, double *out);
// A duration in the given unit, decimals allowed ("2.5" seconds), rounded to milliseconds.
bool ReadSeconds(std::string_view text, double lowSeconds, double highSeconds, long long *ms);
// Octal digits only ("0660", "660"), up to high.
bool ReadOctal(std::string_view text, unsigned long high, unsigned long *out);
bool ReadMilliseconds(std::string_view text, long long low, long long high, long long *ms);

// "<program> <version>" on standard output (the first word of the program's name).
void PrintVersion(const char *program);
const char *Version();

} // namespace cmdline
