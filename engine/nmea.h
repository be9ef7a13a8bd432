// The GGA, GSV and RMC parsers of the GPS talker, and of every talker for receivers of several
// constellations, with the satellite numbering of the constellations. The scanner they stand
// on (checksum gate, field splitter, number readers) is engine/nmea_scan.h, included here. No
// state, no allocation, locale-independent; single user-interface thread in practice, but
// every routine is reentrant.
#pragma once

#include "engine/fix_record.h"
#include "engine/nmea_scan.h"

#include <cstddef>

// Each returns 1 when the line was a sentence of its type and was taken, else 0 with the
// record untouched. Each splits the line in place, so the caller must be done with its text.
int ParseGga(FixRecord *record, char *line);
int ParseGsv(FixRecord *record, char *line);
int ParseRmc(FixRecord *record, char *line);
// The same for a line of known length (strlen(line) == length), as the engine's poll has it.
int ParseGga(FixRecord *record, char *line, size_t length);
int ParseGsv(FixRecord *record, char *line, size_t length);
int ParseRmc(FixRecord *record, char *line, size_t length);

// True when an RMC line's status field (the one after the time) is "V": the receiver says
// its position is void. Does not modify the line.
bool IsRmcVoid(const char *line, size_t length);

// The parsers for any talker: GGA and RMC as the GPS talker's; GSV stores the satellites of
// every constellation under the numbers of the SDK header (MapSatelliteNumber) and skips a
// group whose number fits none.
int ParseGgaAnyTalker(FixRecord *record, char *line, size_t length);
int ParseGsvAnyTalker(FixRecord *record, char *line, size_t length);
int ParseRmcAnyTalker(FixRecord *record, char *line, size_t length);

// The record's number of satellite `number` of a GSV sentence of that talker, or 0 when it
// fits no range (an unknown talker, a number out of its system's range).
int MapSatelliteNumber(char talker1, char talker2, int number);
