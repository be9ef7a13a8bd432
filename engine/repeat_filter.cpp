/*
 * Compares the time field of each RMC with the last one accepted; a repeat leaves the stored stamp
 * untouched, so later ones are still measured against it.
 */
#include "engine/repeat_filter.h"

#include <cstring>

void FixTimeField::Read(const char *line, size_t lineLength) {
    int n = 0;
    for (size_t i = 7; i < lineLength && line[i] != ',' && line[i] != '*'; ++i, ++n) {
        if (n == kSize) {
            length = -1;
            return;
        }
        text[n] = line[i];
    }
    length = n;
}

bool FixTimeField::operator==(const FixTimeField &other) const {
    // Overlong fields never match, even each other, so such an RMC counts as new.
    return length >= 0 && length == other.length &&
           std::memcmp(text, other.text, size_t(length)) == 0;
}

bool RmcStamp::TakeIfNew(const char *line, size_t length) {
    FixTimeField next;
    next.Read(line, length);
    const bool sameTalker = line[1] == talker[0] && line[2] == talker[1];
    if (!sameTalker && next == time)
        return false;
    talker[0] = line[1];
    talker[1] = line[2];
    time = next;
    return true;
}
