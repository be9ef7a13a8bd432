/*
 * Builds the JSON payloads by appending to a string, one field after another. The location and
 * tracker messages use the same helpers and the same FixFacts flags, so both omit an unknown value
 * under the same condition. AppendName puts a comma before each name, so an object has to start
 * with a field written by hand.
 */
#include "fix_message.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace qzmqtt {

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr unsigned long long kUnixEpoch = 116444736000000000ull;

// to_chars writes no terminating zero, so the text is appended by its end pointer.
void AppendFixed(std::string &out, double value, int decimals) {
    char text[64];
    auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    out.append(text, result.ptr);
}

// The shortest text that reads back as the value (1.9, not 1.8999999).
void AppendShortest(std::string &out, double value) {
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// The name goes out unescaped, so it must be a plain literal; JsonString is for outside text.
void AppendName(std::string &out, const char *name) {
    out += ",\"";
    out += name;
    out += "\":";
}

void AppendField(std::string &out, const char *name, long long value) {
    AppendName(out, name);
    out += std::to_string(value);
}

} // namespace

// Written as a negated comparison so that NaN also counts as no HDOP.
int AccuracyMetres(const FixFacts &facts) {
    if (!(facts.hdop > 0))
        return 0;
    double metres = std::round(facts.hdop * kMetresPerHdop);
    // 0 means unknown to the callers, so a tiny HDOP is raised: 0.05 gives 0.25, rounds to 0 and
    // becomes 1. The upper limit keeps the cast within int.
    return metres < 1 ? 1 : metres > 1e6 ? 1000000 : static_cast<int>(metres);
}

long long UnixSeconds(const FILETIME &time) {
    unsigned long long ticks =
        (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // The subtraction below is unsigned and would wrap for an earlier time.
    if (ticks <= kUnixEpoch)
        return 0;
    return static_cast<long long>((ticks - kUnixEpoch) / 10000000ull);
}

std::string TrackerId(const std::string &topic) {
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole topic is the level.
    std::string level = topic.substr(topic.rfind('/') + 1);
    std::string tid;
    // Read from the end and inserted in front, which keeps the order: "van-7" gives "n7". Bytes of
    // multi-byte UTF-8 characters are skipped.
    for (auto c = level.rbegin(); c != level.rend() && tid.size() < 2; ++c)
        if (static_cast<unsigned char>(*c) < 0x80 && std::isalnum(static_cast<unsigned char>(*c)))
            tid.insert(tid.begin(), *c);
    return tid.empty() ? "om" : tid;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string LocationJson(const FixRecord &fix, const FixFacts &facts, const std::string &tid) {
    std::string out = "{\"_type\":\"location\",\"tid\":" + JsonString(tid) + ",\"lat\":";
    AppendFixed(out, fix.latitude, 7);
    out += ",\"lon\":";
    AppendFixed(out, fix.longitude, 7);
    AppendField(out, "tst", UnixSeconds(fix.fixTime));
    if (int acc = AccuracyMetres(facts))
        AppendField(out, "acc", acc);
    if (facts.speed)
        AppendField(out, "vel", fix.speed);
    if (facts.course)
        AppendField(out, "cog", fix.course);
    if (facts.altitude)
        AppendField(out, "alt", fix.altitude);
    // FixFacts has no flag for the quality, so it is written every time, even when 0.
    AppendField(out, "fixq", fix.fixQuality);
    if (facts.satellites)
        AppendField(out, "sats", fix.satellitesUsed);
    if (facts.hdop > 0) {
        AppendName(out, "hdop");
        AppendShortest(out, facts.hdop);
    }
    out += "}";
    return out;
}

std::string TrackerJson(const FixRecord &fix, const FixFacts &facts) {
    std::string out = "{\"latitude\":";
    AppendFixed(out, fix.latitude, 7);
    out += ",\"longitude\":";
    AppendFixed(out, fix.longitude, 7);
    if (int acc = AccuracyMetres(facts))
        AppendField(out, "gps_accuracy", acc);
    if (facts.altitude)
        AppendField(out, "altitude", fix.altitude);
    if (facts.speed)
        AppendField(out, "speed", fix.speed);
    if (facts.course)
        AppendField(out, "course", fix.course);
    out += "}";
    return out;
}

std::string LwtJson(long long connectedAt) {
    return "{\"_type\":\"lwt\",\"tst\":" + std::to_string(connectedAt) + "}";
}

} // namespace qzmqtt
