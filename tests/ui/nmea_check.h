// Checks NMEA text as a client program receives it: every complete line a sentence with a
// matching checksum.
#pragma once

#include <string>
#include <vector>

namespace uitest {

struct NmeaTally {
    int valid = 0;
    int invalid = 0;
    int rmc = 0;
    int gga = 0;
    std::vector<std::string> bad; // the first few invalid lines
};

// Counts the complete lines of text (a last line without its "\n" is left out).
NmeaTally CheckNmea(const std::string &text);

} // namespace uitest
