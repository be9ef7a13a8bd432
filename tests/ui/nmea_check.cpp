/*
 * Cuts received text at each newline, drops a trailing carriage return and recomputes the XOR of
 * the characters between "$" and "*", so that a damaged or empty line counts as invalid.
 */
#include "nmea_check.h"

#include <cstdio>

namespace uitest {

namespace {

bool ChecksumMatches(const std::string &line) {
    if (line.size() < 4 || line[0] != '$')
        return false;
    size_t star = line.find('*');
    // Two characters must follow the star: in "$A*41" star is 2 and 2 + 3 equals the size 5, which
    // passes, while "$A*4" is refused.
    if (star == std::string::npos || star + 3 > line.size())
        return false;
    unsigned sum = 0;
    for (size_t i = 1; i < star; ++i)
        sum ^= (unsigned char)line[i];
    unsigned given = 0;
    if (std::sscanf(line.c_str() + star + 1, "%2x", &given) != 1)
        return false;
    return given == sum;
}

} // namespace

NmeaTally CheckNmea(const std::string &text) {
    NmeaTally tally;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (ChecksumMatches(line)) {
            ++tally.valid;
            tally.rmc += line.compare(0, 7, "$GPRMC,") == 0;
            tally.gga += line.compare(0, 7, "$GPGGA,") == 0;
        } else {
            ++tally.invalid;
            if (tally.bad.size() < 3)
                tally.bad.push_back(line);
        }
    }
    return tally;
}

} // namespace uitest
