/*
 * Simulates a receiver moving along a track and writes its NMEA sentences. NextCycle derives time
 * and satellites from the cycle counter into a Sky, passes it to AppendCycleSentences once per
 * configured type, and only then advances the position and the counter. Each body goes through
 * Sentence, whose running count picks the ones that get a wrong checksum. The position and both
 * counters persist between calls, so output depends on how many cycles came before. The Parse
 * functions turn option text into values and write their result only on success.
 */
#include "tools/nmea_gen/nmea_generator.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace nmeagen {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadiusMetres = 6371000.0;
// A nautical mile is 1852 m, so 5 knots is about 2.57 m/s.
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;

// The constellation: PRN, elevation and azimuth at cycle 0, and the signal strength around
// which the SNR varies. Low satellites are weak, as they are in the sky.
struct SatelliteSeed {
    int prn;
    double elevation;
    double azimuth;
    int snr;
};
// NextCycle takes entries from the front, so the order decides which satellites a smaller count
// shows: 8 gives PRNs 5 to 29, the first two rows.
constexpr SatelliteSeed kSeeds[kMaxSatellites] = {
    {5, 62, 48, 45},   {12, 41, 133, 42}, {15, 77, 270, 47}, {18, 23, 310, 36},
    {21, 35, 201, 40}, {24, 12, 77, 31},  {25, 54, 355, 44}, {29, 8, 165, 27},
    {2, 30, 20, 38},   {6, 18, 240, 33},  {10, 66, 110, 46}, {14, 5, 290, 24},
    {17, 45, 330, 41}, {19, 27, 95, 37},  {22, 15, 185, 30}, {31, 50, 60, 43},
};

// The constellations of multi-constellation GSV sets: talker, first number and step of
// their satellites' numbers (NMEA's own numbering for each), how many there are, and a turn
// of the sky so that the systems do not sit on one another.
struct Constellation {
    const char *talker;
    // A step of 0 keeps the seeds' own PRNs; otherwise satellite i is numbered first + step * i,
    // so GA runs 1, 3, 5 and so on. count caps the set even when more satellites are configured.
    int first, step, count;
    double turn;
};
constexpr Constellation kConstellations[] = {
    {"GP", 0, 0, kMaxSatellites, 0}, // the seeds' own numbers
    {"GL", 65, 1, 16, 40},           {"GA", 1, 2, 16, 95},  {"GB", 1, 3, 16, 150},
    {"GQ", 1, 1, 10, 210},           {"GI", 1, 1, 14, 260},
};

// The match is case-sensitive. The result points into the static table, so it stays valid and must
// not be freed; null means an unknown talker.
const Constellation *FindConstellation(const std::string &talker) {
    for (const Constellation &c : kConstellations)
        if (talker == c.talker)
            return &c;
    return nullptr;
}

// Keep this list in step with the branches of AppendCycleSentences: a type listed here without a
// branch there would be accepted and then silently write nothing.
const char *const kKnownSentences[] = {"GGA", "GSA", "GSV", "RMC", "VTG", "GLL", "ZDA"};

struct Utc {
    int year, month, day, hour, minute, second, millisecond;
};

Utc UtcFromUnixMs(int64_t ms) {
    int64_t seconds = ms / 1000;
    int millis = static_cast<int>(ms % 1000);
    // Division truncates towards zero, so times before 1970 leave a negative remainder. Borrowing
    // a second fixes that: -1 ms becomes second -1 and 999 ms, which is 23:59:59.999 on 31
    // December 1969.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    // struct tm counts years from 1900 and months from 0.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis};
}

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format string.
std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char *format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return {};
    // vsnprintf returns the length the full text would have had, so a longer text is cut to the
    // 255 characters that fit instead of reading past the buffer.
    return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

// ddmm.mmmm (digits = 2) or dddmm.mmmm (digits = 3), rounded to 1/10000 minute with the carry
// into the degrees, and its hemisphere letter.
std::string Coordinate(double degrees, int digits, char positive, char negative) {
    char hemisphere = degrees < 0 ? negative : positive;
    // Rounding once to whole 1/10000 minutes, before splitting, keeps the minutes from ever
    // printing as 60.0000. 40.4168 gives 24250080 units: 40 degrees, 25 minutes, fraction 0080,
    // hence "4025.0080,N".
    long long units = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
    long long whole = units / 600000;
    long long minutes = (units % 600000) / 10000;
    long long fraction = units % 10000;
    // The text holds two NMEA fields, value and hemisphere, so callers give it a single place in
    // their format.
    return Printf("%0*lld%02lld.%04lld,%c", digits, whole, minutes, fraction, hemisphere);
}

std::string TimeField(const Utc &t) {
    return Printf("%02d%02d%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
}

} // namespace

// The state of one cycle, built by NextCycle and read by every sentence of that cycle, so that
// they agree on time, satellites and precision.
struct NmeaGenerator::Sky {
    struct Entry {
        int prn, elevation, azimuth, snr; // snr 0: not tracked
    };
    std::vector<Entry> inView;
    std::vector<int> used; // PRNs used in the fix
    Utc utc;
    double hdop, pdop, vdop;
};

bool IsKnownSentence(std::string_view type) {
    for (const char *known : kKnownSentences)
        if (type == known)
            return true;
    return false;
}

NmeaGenerator::NmeaGenerator(const GeneratorOptions &options)
    : options_(options), latitude_(options.latitude), longitude_(options.longitude) {
    // The clamp keeps NextCycle's index inside kSeeds, which has exactly kMaxSatellites entries.
    if (options_.satellites < 0)
        options_.satellites = 0;
    if (options_.satellites > kMaxSatellites)
        options_.satellites = kMaxSatellites;
}

std::string NmeaGenerator::Sentence(std::string_view body) {
    // Counted before the test and never reset between cycles: with badEvery 3, the 3rd, 6th and
    // 9th sentences of the whole run are bad, whichever types they are.
    ++sentences_;
    // Every badEvery-th sentence has bits of its checksum flipped, so that it can never be
    // right by chance.
    const bool bad = options_.badEvery != 0 && sentences_ % options_.badEvery == 0;
    return Frame(body, "\r\n", bad ? 0x5A : 0);
}

std::vector<std::string> NmeaGenerator::NextCycle() {
    // Multiplying the cycle number, rather than adding up steps, keeps rounding errors from
    // accumulating over a long run.
    const double elapsed = static_cast<double>(cycle_) * options_.secondsPerCycle;
    Sky sky;
    sky.utc =
        UtcFromUnixMs(options_.startTimeMs + static_cast<int64_t>(std::llround(elapsed * 1000.0)));
    for (int i = 0; i < options_.satellites; ++i) {
        const SatelliteSeed &seed = kSeeds[i];
        // Satellites cross the sky slowly: a quarter of a degree of azimuth per minute.
        double azimuth = std::fmod(seed.azimuth + elapsed / 240.0, 360.0);
        // The remainder is 0 to 4, so the strength moves within 2 of its seed and repeats every
        // five cycles. PRN 5 at cycle 0: 15 % 5 is 0, giving 45 - 2 = 43.
        int snr = seed.snr + static_cast<int>((cycle_ * 7 + seed.prn * 3) % 5) - 2;
        sky.inView.push_back(
            {seed.prn, static_cast<int>(seed.elevation), static_cast<int>(azimuth), snr});
        // At most 12 satellites are used, as GSA has 12 slots. Seeds close to 30, such as PRN 24
        // with 31, drop out of the fix in some cycles and return in others.
        if (options_.quality != 0 && snr >= 30 && sky.used.size() < 12)
            sky.used.push_back(seed.prn);
    }
    // With no satellite used, n is 1 to avoid dividing by zero. More satellites give lower values:
    // 8 give an hdop of 0.6 + 0.375 = 0.975.
    double n = sky.used.empty() ? 1.0 : static_cast<double>(sky.used.size());
    sky.hdop = 0.6 + 3.0 / n;
    sky.vdop = 0.9 + 4.0 / n;
    sky.pdop = std::sqrt(sky.hdop * sky.hdop + sky.vdop * sky.vdop);

    std::vector<std::string> out;
    // Sentences are written before the move below, so the first cycle reports exactly the
    // configured start position. A type listed twice is written twice.
    for (const std::string &type : options_.order)
        AppendCycleSentences(type, sky, out);

    // Move along the track to the next fix.
    double distance = options_.speedKnots * kMetresPerSecondPerKnot * options_.secondsPerCycle;
    double course = options_.courseDegrees * kPi / 180.0;
    // Taken before latitude_ changes, so that the longitude step uses the latitude at which this
    // step begins.
    double latRad = latitude_ * kPi / 180.0;
    // Metres over the earth's radius give radians, then degrees. At 5 knots, course 45 and one
    // second, 1.82 m north adds about 0.0000164 degrees.
    latitude_ += distance * std::cos(course) / kEarthRadiusMetres * 180.0 / kPi;
    double cosLat = std::cos(latRad);
    // Meridians converge at the poles, where the cosine nears zero and the division would blow up;
    // there the longitude stays as it is.
    if (std::fabs(cosLat) > 1e-9)
        longitude_ += distance * std::sin(course) / (kEarthRadiusMetres * cosLat) * 180.0 / kPi;
    // Crossing the 180th meridian changes the sign: 180.5 becomes -179.5.
    if (longitude_ > 180.0)
        longitude_ -= 360.0;
    if (longitude_ < -180.0)
        longitude_ += 360.0;
    ++cycle_;
    return out;
}

void NmeaGenerator::AppendCycleSentences(std::string_view type, const Sky &sky,
                                         std::vector<std::string> &out) {
    const std::string &tk = options_.talker;
    const bool fix = options_.quality != 0;
    const std::string time = TimeField(sky.utc);
    // A lone comma stands for two empty fields, value and hemisphere, so the field count is the
    // same with and without a fix.
    const std::string lat = fix ? Coordinate(latitude_, 2, 'N', 'S') : ",";
    const std::string lon = fix ? Coordinate(longitude_, 3, 'E', 'W') : ",";
    const std::string date = Printf("%02d%02d%02d", sky.utc.day, sky.utc.month, sky.utc.year % 100);
    // fmod keeps the sign of its argument, so a course of -90 stays -90 here and becomes 270
    // below.
    double course = std::fmod(options_.courseDegrees, 360.0);
    if (course < 0)
        course += 360.0;

    if (type == "GGA") {
        if (fix)
            out.push_back(
                Sentence(Printf("%sGGA,%s,%s,%s,%d,%02zu,%.1f,%.1f,M,46.9,M,,", tk.c_str(),
                                time.c_str(), lat.c_str(), lon.c_str(), options_.quality,
                                sky.used.size(), sky.hdop, options_.altitude)));
        else
            out.push_back(
                Sentence(Printf("%sGGA,%s,,,,,0,00,99.9,,M,,M,,", tk.c_str(), time.c_str())));
    } else if (type == "GSA") {
        std::string body = Printf("%sGSA,A,%d", tk.c_str(), fix ? 3 : 1);
        // The slots not filled stay as empty fields: 7 satellites used give 7 numbers and 5 bare
        // commas.
        for (size_t i = 0; i < 12; ++i)
            body += i < sky.used.size() ? Printf(",%02d", sky.used[i]) : std::string(",");
        if (fix)
            body += Printf(",%.1f,%.1f,%.1f", sky.pdop, sky.hdop, sky.vdop);
        else
            body += ",99.9,99.9,99.9";
        out.push_back(Sentence(body));
    } else if (type == "GSV") {
        // Writes one talker's set, four satellites to a sentence, each sentence carrying the set's
        // total, its own number and the satellite count.
        auto gsvSet = [&](const std::string &talker, const std::vector<Sky::Entry> &inView) {
            const size_t count = inView.size();
            // Rounds up, so 8 satellites take 2 sentences and 9 take 3. An empty set still gets
            // one sentence, with a count of 00.
            const size_t total = count == 0 ? 1 : (count + 3) / 4;
            for (size_t s = 0; s < total; ++s) {
                std::string body =
                    Printf("%sGSV,%zu,%zu,%02zu", talker.c_str(), total, s + 1, count);
                for (size_t i = s * 4; i < count && i < s * 4 + 4; ++i) {
                    const Sky::Entry &e = inView[i];
                    body += Printf(",%02d,%02d,%03d,", e.prn, e.elevation, e.azimuth);
                    // Without a fix the strength field stays empty; its comma has already been
                    // written.
                    if (fix)
                        body += Printf("%02d", e.snr);
                }
                out.push_back(Sentence(body));
            }
        };
        if (options_.gsvTalkers.empty()) {
            gsvSet(tk, sky.inView);
            return;
        }
        for (const std::string &talker : options_.gsvTalkers) {
            const Constellation *c = FindConstellation(talker);
            if (!c)
                continue;
            std::vector<Sky::Entry> inView;
            // Stops at the smaller of the satellites in view and the constellation's own count:
            // with 16 in view, GQ still shows 10.
            for (size_t i = 0; i < sky.inView.size() && int(i) < c->count; ++i) {
                Sky::Entry e = sky.inView[i];
                if (c->step != 0)
                    e.prn = c->first + c->step * int(i);
                // The turn can pass north, so the sum wraps: 310 turned by 150 gives 100.
                e.azimuth = static_cast<int>(std::fmod(e.azimuth + c->turn, 360.0));
                inView.push_back(e);
            }
            gsvSet(talker, inView);
        }
    } else if (type == "RMC") {
        if (fix)
            out.push_back(Sentence(Printf("%sRMC,%s,A,%s,%s,%.1f,%.1f,%s,,,A", tk.c_str(),
                                          time.c_str(), lat.c_str(), lon.c_str(),
                                          options_.speedKnots, course, date.c_str())));
        else
            out.push_back(Sentence(
                Printf("%sRMC,%s,V,,,,,,,%s,,,N", tk.c_str(), time.c_str(), date.c_str())));
    } else if (type == "VTG") {
        // The speed appears in knots and in km/h: 5.0 knots is 9.26 km/h, written as 9.3.
        if (fix)
            out.push_back(Sentence(Printf("%sVTG,%.1f,T,,M,%.1f,N,%.1f,K,A", tk.c_str(), course,
                                          options_.speedKnots, options_.speedKnots * 1.852)));
        else
            out.push_back(Sentence(Printf("%sVTG,,T,,M,,N,,K,N", tk.c_str())));
    } else if (type == "GLL") {
        out.push_back(Sentence(Printf("%sGLL,%s,%s,%s,%c,%c", tk.c_str(), lat.c_str(), lon.c_str(),
                                      time.c_str(), fix ? 'A' : 'V', fix ? 'A' : 'N')));
    } else if (type == "ZDA") {
        out.push_back(Sentence(Printf("%sZDA,%s,%02d,%02d,%04d,00,00", tk.c_str(), time.c_str(),
                                      sky.utc.day, sky.utc.month, sky.utc.year)));
    }
}

namespace {

// The items of a comma-separated list, in order ("" gives one empty item).
std::vector<std::string> CommaItems(const std::string &text) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        // A comma at the end leaves start at the text's length, where the search finds nothing and
        // an empty last item is added. Both parsers below reject empty items.
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            items.push_back(text.substr(start));
            return items;
        }
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

} // namespace

bool ParseSentenceOrder(const std::string &text, std::vector<std::string> *order,
                        std::string *error) {
    std::vector<std::string> result = CommaItems(text);
    for (std::string &item : result) {
        // Upper-cased in place because the known types, and the branches that write them, compare
        // in upper case: "gga" is stored as "GGA".
        for (char &c : item)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (!IsKnownSentence(item)) {
            *error = "unknown sentence type '" + item + "' (GGA, GSA, GSV, RMC, VTG, GLL, ZDA)";
            return false;
        }
    }
    *order = std::move(result);
    return true;
}

bool ParseGsvTalkers(const std::string &text, std::vector<std::string> *talkers,
                     std::string *error) {
    std::vector<std::string> result = CommaItems(text);
    for (size_t i = 0; i < result.size(); ++i) {
        const std::string &item = result[i];
        if (!FindConstellation(item)) {
            *error = "unknown constellation talker '" + item + "' (GP, GL, GA, GB, GQ, GI)";
            return false;
        }
        // Compares with the items before it. As these are all known and distinct, the list can
        // never grow long.
        for (size_t j = 0; j < i; ++j)
            if (result[j] == item) {
                *error = "constellation talker '" + item + "' given twice";
                return false;
            }
    }
    *talkers = std::move(result);
    return true;
}

bool ParseUtcTime(const std::string &text, int64_t *unixMs, std::string *error) {
    int year, month, day, hour, minute, second, consumed = 0;
    char separator;
    // %n stores how many characters were read but does not count as a conversion, so a full match
    // returns 7 and consumed marks where the optional fraction begins.
    if (sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &separator, &hour,
               &minute, &second, &consumed) != 7 ||
        (separator != 'T' && separator != ' ') || month < 1 || month > 12 || day < 1 || day > 31 ||
        hour > 23 || minute > 59 || second > 59 || year < 1970 || year > 9999) {
        *error = "start time must look like 2026-12-22T10:00:00Z";
        return false;
    }
    int millis = 0;
    const char *rest = text.c_str() + consumed;
    if (*rest == '.') {
        ++rest;
        int digits = 0;
        while (*rest >= '0' && *rest <= '9') {
            // Digits after the third are read but dropped, not rounded: ".2509" gives 250.
            if (digits < 3)
                millis = millis * 10 + (*rest - '0');
            ++digits;
            ++rest;
        }
        if (digits == 0) {
            *error = "start time has a decimal point without digits";
            return false;
        }
        // Scales short fractions to milliseconds: ".5" has read 5 and becomes 500.
        for (; digits < 3; ++digits)
            millis *= 10;
    }
    if (*rest == 'Z')
        ++rest;
    if (*rest != '\0') {
        *error = "start time has trailing text '" + std::string(rest) + "'";
        return false;
    }
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, whatever the machine's time zone, and normalises impossible
    // dates: 31 April becomes 1 May. Converting back and comparing day and month exposes that.
    time_t t = timegm(&tm);
    struct tm check {};
    gmtime_r(&t, &check);
    if (check.tm_mday != day || check.tm_mon != month - 1) {
        *error = "start time is not a date of the calendar";
        return false;
    }
    *unixMs = static_cast<int64_t>(t) * 1000 + millis;
    return true;
}

} // namespace nmeagen
