// The engine's repeat rule: a receiver of several constellations may report one fix under
// two talkers ($GPRMC then $GNRMC of one second); the time field tells the repeat from the
// next fix. Plain data, no allocation.
#pragma once

#include <cstddef>

// The time field of a GGA or RMC line (the text after its 7-character address, up to the
// next comma or "*"), for telling a receiver's repeat of one fix under another talker from
// its next fix. Plain data; a length of -1 is none.
struct FixTimeField {
    static constexpr int kSize = 16;
    char text[kSize];
    int length = -1;

    // Reads the line's field; -1 when it is longer than kSize.
    void Read(const char *line, size_t length);
    bool operator==(const FixTimeField &other) const;
};

// The RMC that closed the last cycle. An RMC reports a new fix unless another talker's RMC
// with the same time field came last ($GPRMC then $GNRMC of one second); a talker that
// repeats its own time (a receiver without a fix yet) reports a new one each time.
struct RmcStamp {
    char talker[2] = {};
    FixTimeField time;

    // For an RMC line of any talker: true when it reports a new fix, which it then records.
    bool TakeIfNew(const char *line, size_t length);
    void Clear() { *this = RmcStamp(); }
};
