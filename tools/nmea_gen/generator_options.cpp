// The generator's part of the simulators' command lines.
#include "tools/nmea_gen/nmea_generator.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace nmeagen {

const char kGeneratorOptionsHelp[] =
    "  --order LIST       sentence types of a cycle, in order (default GGA,GSA,GSV,RMC;\n"
    "                     known: GGA GSA GSV RMC VTG GLL ZDA)\n"
    "  --quality Q        GGA fix quality (default 1; 0: no fix, empty position fields)\n"
    "  --talker TT        talker of every sentence (default GP)\n"
    "  --lat DEG --lon DEG  start of the track (default 40.4168 -3.7038)\n"
    "  --alt M            altitude in metres (default 650)\n"
    "  --speed KNOTS      speed over ground (default 5)\n"
    "  --course DEG       course over ground (default 45)\n"
    "  --satellites N     satellites in view, 0 to 16 (default 8)\n"
    "  --start-time UTC   time of the first fix, e.g. 2026-12-22T10:00:00Z (default: now)\n"
    "  --bad-every N      every Nth sentence gets a wrong checksum (default 0: none)\n"
    "  --gsv-talkers LIST one GSV set per constellation, each under its own talker and\n"
    "                     with --satellites of its own (GP GL GA GB GQ GI, e.g. GP,GL,GA,GB;\n"
    "                     default: one GPS set under --talker)\n";

// The list is built once, on the first call, by scanning the help text for "--". A "--" inside a
// description counts too, so rewording the help can change the result. Names come in text order,
// and one line may give two, as that of --lat and --lon does.
const std::vector<std::string> &GeneratorOptionNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        const std::string help = kGeneratorOptionsHelp;
        for (size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at)) {
            // The name runs to the first character that is neither a lower-case letter nor a
            // hyphen: "--gsv-talkers LIST" gives "gsv-talkers". The search resumes at that end, so
            // a name's own hyphens are not scanned again.
            size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
            found.push_back(help.substr(at + 2, end - at - 2));
            at = end;
        }
        return found;
    }();
    return names;
}

namespace {

bool ReadDouble(const std::string &text, double low, double high, double *out) {
    // strtod turns an empty text into 0 with nothing left over, which the checks below would
    // accept.
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    // errno reports a value outside the range of a double, *end trailing text as in "12x", and
    // isfinite is needed for "nan", which passes both range comparisons. On failure *out keeps its
    // value.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool ReadLong(const std::string &text, long low, long high, long *out) {
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    // Base 10 makes "010" ten and stops "0x10" at the x, which then fails as trailing text. An
    // overlong number comes back clamped, with errno set.
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    *out = v;
    return true;
}

} // namespace

// name carries its "--" here, unlike the entries of GeneratorOptionNames. A field changes only
// once its value has passed, and the Parse functions write their own message to *error, without
// the option's name.
OptionResult ApplyGeneratorOption(GeneratorOptions *options, std::string_view name,
                                  const std::string &value, std::string *error) {
    long l = 0;
    double d = 0;
    auto bad = [&](const char *what) {
        *error = std::string(name) + ": " + what + " (got '" + value + "')";
        return OptionResult::Bad;
    };
    if (name == "--order") {
        if (!ParseSentenceOrder(value, &options->order, error))
            return OptionResult::Bad;
    } else if (name == "--quality") {
        if (!ReadLong(value, 0, 9, &l))
            return bad("expects a fix quality 0 to 9");
        options->quality = static_cast<int>(l);
    } else if (name == "--talker") {
        if (value.size() != 2 || value[0] < 'A' || value[0] > 'Z' || value[1] < 'A' ||
            value[1] > 'Z')
            return bad("expects two upper-case letters");
        options->talker = value;
    } else if (name == "--lat") {
        // At 89.9 degrees the cosine by which NextCycle divides the eastward step is still about
        // 0.0017.
        if (!ReadDouble(value, -89.9, 89.9, &options->latitude))
            return bad("expects degrees between -89.9 and 89.9");
    } else if (name == "--lon") {
        if (!ReadDouble(value, -180.0, 180.0, &options->longitude))
            return bad("expects degrees between -180 and 180");
    } else if (name == "--alt") {
        if (!ReadDouble(value, -1000.0, 20000.0, &options->altitude))
            return bad("expects metres between -1000 and 20000");
    } else if (name == "--speed") {
        if (!ReadDouble(value, 0.0, 2000.0, &options->speedKnots))
            return bad("expects knots between 0 and 2000");
    } else if (name == "--course") {
        if (!ReadDouble(value, 0.0, 360.0, &d))
            return bad("expects degrees between 0 and 360");
        // 360 is stored as 0, so north has a single form in the sentences.
        options->courseDegrees = d == 360.0 ? 0.0 : d;
    } else if (name == "--satellites") {
        // The message and the help text spell out 16 and must follow a change of kMaxSatellites.
        if (!ReadLong(value, 0, kMaxSatellites, &l))
            return bad("expects 0 to 16");
        options->satellites = static_cast<int>(l);
    } else if (name == "--start-time") {
        if (!ParseUtcTime(value, &options->startTimeMs, error))
            return OptionResult::Bad;
    } else if (name == "--gsv-talkers") {
        if (!ParseGsvTalkers(value, &options->gsvTalkers, error))
            return OptionResult::Bad;
    } else if (name == "--bad-every") {
        if (!ReadLong(value, 0, 1000000, &l))
            return bad("expects a count of sentences");
        options->badEvery = static_cast<unsigned>(l);
    } else {
        return OptionResult::NotMine;
    }
    return OptionResult::Applied;
}

} // namespace nmeagen
