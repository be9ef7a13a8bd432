/*
 * Builds the JSON text of a fix and the short tracker id that goes into it. LocationJson writes
 * the coordinates first and then adds the whole-number fields one after another.
 */
#include "fix_message.h"

#include <cctype>
#include <charconv>

namespace qzmqtt {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr unsigned long long kUnixEpoch = 116444736000000000ull;

void AppendFixed(std::string &out, double value, int decimals) {
    char text[64];
    auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminator; result.ptr marks the end.
    out.append(text, result.ptr);
}

void AppendField(std::string &out, const char *name, long long value) {
    // The leading comma means a member must already stand before this one.
    out += ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
}

} // namespace

long long UnixSeconds(const FILETIME &time) {
    unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // Without this, an earlier time would wrap round in the unsigned subtraction.
    if (ticks < kUnixEpoch)
        return 0;
    return static_cast<long long>((ticks - kUnixEpoch) / 10000000ull);
}

std::string TrackerId(const std::string &prefix) {
    // With no '/', rfind gives npos, and adding 1 wraps to 0: the whole prefix is used.
    std::string level = prefix.substr(prefix.rfind('/') + 1);
    std::string tid;
    // Scans from the end and inserts in front, so "van-7" gives "n7".
    for (auto c = level.rbegin(); c != level.rend() && tid.size() < 2; ++c)
        if (static_cast<unsigned char>(*c) < 0x80 && std::isalnum(static_cast<unsigned char>(*c)))
            tid.insert(tid.begin(), *c);
    return tid.empty() ? "om" : tid;
}

std::string LocationJson(const FixRecord &fix, const std::string &tid) {
    // tid is not escaped here; the letters and digits from TrackerId need none.
    std::string out = "{\"_type\":\"location\",\"tid\":\"" + tid + "\",\"lat\":";
    AppendFixed(out, fix.latitude, 7);
    out += ",\"lon\":";
    AppendFixed(out, fix.longitude, 7);
    AppendField(out, "tst", UnixSeconds(fix.fixTime));
    AppendField(out, "vel", fix.speed);
    AppendField(out, "cog", fix.course);
    AppendField(out, "alt", fix.altitude);
    AppendField(out, "fixq", fix.fixQuality);
    AppendField(out, "sats", fix.satellitesUsed);
    AppendField(out, "hdop", fix.hdop);
    out += "}";
    return out;
}

} // namespace qzmqtt
