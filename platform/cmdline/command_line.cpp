/*
 * Turns an argument list into options and operands with getopt_long, and reads option texts into
 * range-checked numbers. Parse builds a table whose return values encode positions in specs, and
 * acts on --help and --version only after the whole line is read, so a usage error anywhere wins
 * over both. The value readers check the text before they convert it and write their result only
 * on success. getopt_long works through process-wide globals (optind, optarg, optopt), so two
 * threads must not parse at the same time.
 */
#include "cmdline/command_line.h"

#include "cmdline/version.h"

#include <getopt.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cmdline {

namespace {

constexpr int kFirstId = 1000; // getopt_long's value for specs[i] is kFirstId + i
// Both ids lie below kFirstId, so c >= kFirstId singles out a declared option, and above the
// character codes, so they cannot be taken for 1, ':' or '?'.
constexpr int kHelpId = 900;
constexpr int kVersionId = 901;

// Decimal text as the readers accept it: an optional minus, digits, an optional fraction.
bool DecimalShape(std::string_view text, bool allowFraction) {
    size_t i = 0, digits = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (allowFraction && i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "-" and "." do not. In "1e3"
    // the scan stops at the e, short of the end, and the text is refused.
    return digits > 0 && i == text.size();
}

} // namespace

int UsageError(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", program, message.c_str(), program);
    return 2;
}

const char *Version() { return ORBIMUX_VERSION; }

void PrintVersion(const char *program) {
    size_t word = std::strcspn(program, " ");
    std::printf("%.*s %s\n", int(word), program, ORBIMUX_VERSION);
}

int Parse(const Program &program, const std::vector<OptionSpec> &specs, int argc, char *const *argv,
          Parsed *parsed, Operands operands) {
    std::vector<option> table;
    for (const OptionSpec &declared : specs) {
        int has = declared.arg == Arg::kNone       ? no_argument
                  : declared.arg == Arg::kRequired ? required_argument
                                                   : optional_argument;
        // The size before the push is this option's index in specs, so the third one gets 1002.
        table.push_back({declared.name, has, nullptr, kFirstId + int(table.size())});
    }
    table.push_back({"help", no_argument, nullptr, kHelpId});
    table.push_back({"version", no_argument, nullptr, kVersionId});
    table.push_back({nullptr, 0, nullptr, 0});

    // getopt_long permutes its vector: give it a copy, with the program's name in front.
    std::string name = program.name;
    // The elements must be char *, so the name goes in through a writable local string that has to
    // outlive args.
    std::vector<char *> args{name.data()};
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    const int count = int(args.size()) - 1;
    // "-": operands come back in place (as option 1), so they may sit among the options
    // whatever POSIXLY_CORRECT says; "+": the first operand ends the options.
    const char *shorts = operands == Operands::kStopAtFirst ? "+:" : "-:";

    optind = 0; // glibc: start afresh, whatever an earlier parse left
    opterr = 0;
    bool help = false, version = false;
    for (;;) {
        int index = -1;
        int c = getopt_long(count, args.data(), shorts, table.data(), &index);
        if (c == -1)
            break;
        // After an error in a long option, optind has already moved past it, so the element before
        // optind is the text to quote.
        const char *given = args[optind - 1];
        if (c == 1) {
            parsed->operands.emplace_back(optarg);
        } else if (c == kHelpId) {
            help = true;
        } else if (c == kVersionId) {
            version = true;
        } else if (c >= kFirstId) {
            const OptionSpec &declared = specs[size_t(c - kFirstId)];
            // getopt_long accepts unambiguous abbreviations, so the declared name is stored, not
            // the typed one. "--name=" gives an empty value with hasValue true; a bare "--name"
            // leaves hasValue false.
            Option o{declared.name, optarg ? optarg : "", optarg != nullptr};
            parsed->options.push_back(std::move(o));
        } else if (c == ':') {
            return UsageError(program.name, std::string(given) + " needs a value");
        } else if (optopt >= kFirstId || optopt == kHelpId || optopt == kVersionId) {
            // A flag that was given a value leaves its own id in optopt. The cut at '=' reports
            // "--flag=1" as "--flag".
            std::string bare(given, std::strcspn(given, "="));
            return UsageError(program.name, bare + " takes no value");
        } else if (optopt != 0) {
            // A bad short option leaves its character in optopt; an unknown long one leaves 0 and
            // is quoted whole below.
            return UsageError(program.name, std::string("unknown option -") + char(optopt));
        } else {
            return UsageError(program.name, std::string("unknown option ") + given);
        }
    }
    if (help) {
        std::fputs(program.help, stdout);
        return 0;
    }
    if (version) {
        PrintVersion(program.name);
        return 0;
    }
    // After "--", or at the first operand under kStopAtFirst, the loop ends with the rest unread,
    // and optind tells where it begins.
    for (int i = optind; i < count; ++i)
        parsed->operands.emplace_back(args[i]);
    return kRun;
}

bool ReadInteger(std::string_view text, long long low, long long high, long long *out) {
    // DecimalShape has refused the empty text, so text[0] exists. With low >= 0 even "-0" is
    // refused.
    if (!DecimalShape(text, false) || (text[0] == '-' && low >= 0))
        return false;
    std::string copy(text);
    // strtoll clamps an overflowing number to a limit that may lie within the range; only errno
    // tells, and it must be cleared first.
    errno = 0;
    long long v = std::strtoll(copy.c_str(), nullptr, 10);
    if (errno != 0 || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool ReadDecimal(std::string_view text, double low, double high, double *out) {
    if (!DecimalShape(text, true) || (text[0] == '-' && low >= 0))
        return false;
    double v = 0; // from_chars reads '.' whatever the locale
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(v) || v < low ||
        v > high)
        return false;
    *out = v;
    return true;
}

bool ReadOctal(std::string_view text, unsigned long high, unsigned long *out) {
    // Twelve octal digits make 36 bits, which a 64-bit unsigned long holds. Leading zeros count
    // towards the twelve.
    if (text.empty() || text.size() > 12)
        return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '7')
            return false;
        // "0660" runs through 0, 6, 54 and 432.
        v = v * 8 + unsigned(c - '0');
    }
    if (v > high)
        return false;
    *out = v;
    return true;
}

bool ReadSeconds(std::string_view text, double lowSeconds, double highSeconds, long long *ms) {
    double seconds = 0;
    if (!ReadDecimal(text, lowSeconds, highSeconds, &seconds))
        return false;
    *ms = std::llround(seconds * 1000.0);
    return true;
}

// The bounds apply before rounding: with high 10, "10.4" is refused although it would round to 10.
// Halves round away from zero, so "1.5" gives 2.
bool ReadMilliseconds(std::string_view text, long long low, long long high, long long *ms) {
    double v = 0;
    if (!ReadDecimal(text, double(low), double(high), &v))
        return false;
    *ms = std::llround(v);
    return true;
}

} // namespace cmdline
