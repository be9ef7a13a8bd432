/*
 * Decides which fields of a fix record were really filled, by finding the sentences the record was
 * built from. ReadFacts walks the texts line by line, splits each candidate into fields and
 * compares it with the record: position for a GGA, time of day for an RMC. The helpers return NaN
 * or -1 for unusable text, and neither can match. The fields are views into the caller's strings,
 * and nothing is kept between calls.
 */
#include "cycle_facts.h"

#include <platform/timing.h>

#include <charconv>
#include <cmath>
#include <string_view>

namespace qzmqtt {

namespace {

// A sentence's fields up to its checksum ("$GNGGA", "123519", ...).
std::vector<std::string_view> Fields(std::string_view line) {
    line = line.substr(0, line.find('*'));
    std::vector<std::string_view> fields;
    // Empty fields keep their place, so indexes stay fixed: "$GPGGA,,1" gives three fields. Even
    // an empty line gives one, so f[0] exists.
    for (;;) {
        size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos)
            return fields;
        line.remove_prefix(comma + 1);
    }
}

// "$" and a two-letter talker, then the type: "$GPGGA", "$GNRMC".
bool IsType(std::string_view address, std::string_view type) {
    return address.size() == 6 && address[0] == '$' && address.substr(3) == type;
}

bool HasDigit(std::string_view field) {
    for (char c : field)
        if (c >= '0' && c <= '9')
            return true;
    return false;
}

// A decimal field as written, NaN when it does not start with a number.
double Decimal(std::string_view field) {
    // from_chars leaves value untouched when it fails, so the NaN set here is the failure result.
    double value = NAN;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
}

// ddmm.mmmm (degreeDigits 2) or dddmm.mmmm (3) with its hemisphere, as signed degrees.
double Degrees(std::string_view value, std::string_view hemisphere, size_t degreeDigits) {
    if (value.size() <= degreeDigits)
        return NAN;
    // "4807.038" with "N" gives 48 + 7.038 / 60 = 48.1173.
    double degrees = Decimal(value.substr(0, degreeDigits));
    double minutes = Decimal(value.substr(degreeDigits));
    double result = degrees + minutes / 60.0;
    return !hemisphere.empty() && (hemisphere[0] == 'S' || hemisphere[0] == 'W') ? -result : result;
}

// hhmmss of a time field, -1 when it has none.
long TimeOfDay(std::string_view field) {
    if (field.size() < 6)
        return -1;
    long value = 0;
    // Only the first six characters count: "123519.00" gives 123519.
    for (size_t i = 0; i < 6; ++i) {
        if (field[i] < '0' || field[i] > '9')
            return -1;
        value = value * 10 + (field[i] - '0');
    }
    return value;
}

long RecordTimeOfDay(const FixRecord &fix) {
    SYSTEMTIME utc;
    if ((fix.fixTime.dwLowDateTime == 0 && fix.fixTime.dwHighDateTime == 0) ||
        !FileTimeToSystemTime(&fix.fixTime, &utc))
        return -1;
    // The same form as TimeOfDay: 12:35:19 gives 120000 + 3500 + 19 = 123519.
    return utc.wHour * 10000L + utc.wMinute * 100L + utc.wSecond;
}

// Within a centimetre: the same text read by the engine's arithmetic or this one.
bool SamePlace(double a, double b) { return std::fabs(a - b) < 1e-7; }

} // namespace

FixFacts ReadFacts(const FixRecord &fix, const std::vector<const std::string *> &texts) {
    FixFacts facts;
    bool ggaFound = false, rmcFound = false;
    const long time = RecordTimeOfDay(fix);
    for (const std::string *text : texts) {
        std::string_view rest(*text);
        while (!rest.empty() && !(ggaFound && rmcFound)) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            // A last line without a newline empties rest, which ends the loop.
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (line.size() < 7 || line[0] != '$')
                continue;
            std::vector<std::string_view> f = Fields(line);
            // Eleven fields are needed because f[10], the altitude's unit, is read below. An empty
            // position gives NaN and fails both comparisons.
            if (!ggaFound && IsType(f[0], "GGA") && f.size() >= 11 &&
                SamePlace(Degrees(f[2], f[3], 2), fix.latitude) &&
                SamePlace(Degrees(f[4], f[5], 3), fix.longitude)) {
                ggaFound = true;
                facts.satellites = HasDigit(f[7]);
                facts.altitude = HasDigit(f[9]) && !f[10].empty() && f[10][0] == 'M';
                double hdop = Decimal(f[8]);
                facts.hdop = std::isfinite(hdop) && hdop > 0 ? hdop : 0;
            } else if (!rmcFound && time >= 0 && IsType(f[0], "RMC") && f.size() >= 10 &&
                       TimeOfDay(f[1]) == time) {
                rmcFound = true;
                facts.speed = HasDigit(f[7]);
                facts.course = HasDigit(f[8]);
            }
        }
    }
    return facts;
}

} // namespace qzmqtt
