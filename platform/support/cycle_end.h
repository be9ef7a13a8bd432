// Where a receiver's cycle of sentences ends, learnt from the sentences themselves. A
// receiver sends one burst per fix; every sentence of the burst that carries a time (GGA,
// RMC, GLL, ZDA, GNS, GST, GBS, ...) carries the same one, so a sentence with another time
// begins the next cycle. The line that came last before each new cycle is the receiver's
// cycle end; once two cycles in a row have ended on the same line, a cycle is taken as ended
// right after that line instead of when the next one begins, and a line of the ended cycle
// arriving after it (the receiver varied its burst) unlearns it.
//
// Plain C++ on raw lines, no allocation and nothing of the layers above: any reader of an
// NMEA stream can use it. Not thread-safe; one learner per stream.
#pragma once

#include <cstddef>
#include <cstdint>

class CycleEndLearner {
public:
    // Bits of Take's result.
    enum Mark : unsigned {
        kNone = 0,
        // The line begins a new cycle and the previous one had not been ended: it ends before
        // this line. Not set on the stream's first line with a time, which begins no new one.
        kEndsBefore = 1,
        // The line is the learnt last line of its cycle: the cycle ends after it.
        kEndsAfter = 2,
    };

    // One line of the stream (checksum-valid, with or without its line end); the line is
    // not modified. Returns a set of Mark bits.
    unsigned Take(const char *line, size_t length);
    // Forgets everything (a new receiver).
    void Reset() { *this = CycleEndLearner(); }

    // True once the cycle end is learnt (two cycles in a row ended on the same line).
    bool Learnt() const { return confirmed_; }

    // The time of day of a sentence that carries one, in milliseconds (the fraction cut to
    // milliseconds), or -1: a sentence without a time field, or with an empty or malformed
    // one. Talkers are not told apart: "$GPGGA" and "$GNGGA" carry their time alike.
    static int32_t TimeOf(const char *line, size_t length);

private:
    // A line's place in its cycle: its address ("GPGSV"), for GSV whether it is the last of
    // its set, and how many lines with the same address came before it in the cycle.
    struct LineId {
        char address[5] = {};
        bool lastOfSet = false;
        uint8_t repeat = 0;
        bool operator==(const LineId &other) const;
    };
    static constexpr int kAddressesTracked = 24;

    LineId Identify(const char *line, size_t length);

    int32_t cycleTime_ = -1; // time of the current cycle, -1 before any time
    bool ended_ = false;     // the current cycle was ended after its learnt last line
    bool confirmed_ = false; // ender_ ended two cycles in a row
    bool haveEnder_ = false; // ender_ holds the end of the previous cycle
    bool haveLast_ = false;  // last_ holds a line
    LineId last_;            // the line taken last
    LineId ender_;           // the line that ended the previous cycle
    // Addresses seen in the current cycle and how often, for LineId::repeat.
    char seen_[kAddressesTracked][6] = {};
    uint8_t seenCount_[kAddressesTracked] = {};
    int seenUsed_ = 0;
};
