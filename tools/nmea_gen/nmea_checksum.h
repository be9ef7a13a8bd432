// The NMEA checksum, written once for the generator, the tests, the benchmarks and the fuzzers
// that build or check sentences. Header-only, so that each of them includes it without
// linking the generator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nmeagen {

// XOR of the bytes of a sentence body (between "$" and "*").
inline uint8_t Checksum(std::string_view body) {
    uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

// "$" + body + "*HH" + ending, HH the checksum in upper-case hex (or that checksum XOR flip,
// for a sentence whose checksum is wrong).
inline std::string Frame(std::string_view body, std::string_view ending = "\r\n",
                         uint8_t flip = 0) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint8_t sum = Checksum(body) ^ flip;
    std::string s;
    s.reserve(body.size() + 4 + ending.size());
    s += '$';
    s += body;
    s += '*';
    s += kHex[sum >> 4];
    s += kHex[sum & 0x0F];
    s += ending;
    return s;
}

// True when line starts "$body*HH" (anything may follow) and HH, in either case, is the
// body's checksum.
inline bool ChecksumMatches(std::string_view line) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                      : -1;
    };
    if (line.empty() || line[0] != '$')
        return false;
    const size_t star = line.find('*');
    if (star == std::string_view::npos || star + 2 >= line.size())
        return false;
    const int high = hex(line[star + 1]), low = hex(line[star + 2]);
    return high >= 0 && low >= 0 && high * 16 + low == Checksum(line.substr(1, star - 1));
}

} // namespace nmeagen
