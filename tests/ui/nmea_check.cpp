/*
 * Splits text at each newline and sorts the lines by checksum into one tally, keeping samples of
 * the failures.
 */
#include "nmea_check.h"

#include "tools/nmea_gen/nmea_checksum.h"

#include <cstdio>

namespace uitest {

NmeaTally CheckNmea(const std::string &text) {
    NmeaTally tally;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (nmeagen::ChecksumMatches(line)) {
            ++tally.valid;
            // Only the GP talker counts here: a valid "$GNRMC," line raises valid alone.
            tally.rmc += line.compare(0, 7, "$GPRMC,") == 0;
            tally.gga += line.compare(0, 7, "$GPGGA,") == 0;
        } else {
            ++tally.invalid;
            // A fourth bad line still raises invalid but is not stored.
            if (tally.bad.size() < 3)
                tally.bad.push_back(line);
        }
    }
    return tally;
}

} // namespace uitest
