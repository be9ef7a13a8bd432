// The cycle-end learner: cycles told apart by their time fields, the last line of each
// remembered, and trusted once two cycles agree.
#include "support/cycle_end.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Which field holds the time in a sentence of this type (the three letters after the
// talker), 0 for none.
int TimeFieldOf(const char *type) {
    static const struct {
        char type[4];
        int field;
    } kTimed[] = {{"GGA", 1}, {"RMC", 1}, {"GNS", 1}, {"GLL", 5}, {"ZDA", 1},
                  {"GST", 1}, {"GBS", 1}, {"GRS", 1}, {"BWC", 1}, {"BWR", 1}};
    for (const auto &t : kTimed)
        if (std::memcmp(type, t.type, 3) == 0)
            return t.field;
    return 0;
}

// hhmmss with an optional fraction, up to the field's end; -1 when it is not one.
int32_t ReadTime(const char *p, const char *end) {
    if (end - p < 6)
        return -1;
    for (int i = 0; i < 6; ++i)
        if (!IsDigit(p[i]))
            return -1;
    int hour = (p[0] - '0') * 10 + (p[1] - '0');
    int minute = (p[2] - '0') * 10 + (p[3] - '0');
    int second = (p[4] - '0') * 10 + (p[5] - '0');
    if (hour > 23 || minute > 59 || second > 60)
        return -1;
    int32_t ms = 0;
    p += 6;
    if (p < end && *p == '.') {
        int scale = 100;
        for (++p; p < end && IsDigit(*p); ++p, scale /= 10)
            ms += scale * (*p - '0');
    }
    if (p != end)
        return -1;
    return ((hour * 60 + minute) * 60 + second) * 1000 + ms;
}

} // namespace

int32_t CycleEndLearner::TimeOf(const char *line, size_t length) {
    // "$" + two-letter talker + type + ",".
    if (length < 7 || line[0] != '$' || line[6] != ',' || line[1] == 'P')
        return -1;
    int field = TimeFieldOf(line + 3);
    if (field == 0)
        return -1;
    const char *end = line + length;
    const char *p = line + 7;
    for (int f = 1; f < field; ++f) {
        const char *comma = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
        if (!comma)
            return -1;
        p = comma + 1;
    }
    const char *stop = p;
    while (stop < end && *stop != ',' && *stop != '*' && *stop != '\r' && *stop != '\n')
        ++stop;
    return ReadTime(p, stop);
}

bool CycleEndLearner::LineId::operator==(const LineId &other) const {
    return std::memcmp(address, other.address, sizeof address) == 0 &&
           lastOfSet == other.lastOfSet && repeat == other.repeat;
}

CycleEndLearner::LineId CycleEndLearner::Identify(const char *line, size_t length) {
    LineId id;
    if (length >= 6)
        std::memcpy(id.address, line + 1, sizeof id.address);
    // A GSV set ends with the sentence whose number is the set's count: "$GPGSV,3,3,".
    if (length >= 7 && std::memcmp(id.address + 2, "GSV", 3) == 0) {
        const char *p = line + 7;
        const char *end = line + length;
        const char *comma = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
        if (comma) {
            const char *number = comma + 1;
            const char *next =
                static_cast<const char *>(std::memchr(number, ',', size_t(end - number)));
            id.lastOfSet = next && next - number == comma - p &&
                           std::memcmp(p, number, size_t(comma - p)) == 0;
        }
    }
    char key[6];
    std::memcpy(key, id.address, 5);
    key[5] = id.lastOfSet ? 1 : 0;
    for (int i = 0; i < seenUsed_; ++i) {
        if (std::memcmp(seen_[i], key, sizeof key) == 0) {
            if (seenCount_[i] < 255)
                ++seenCount_[i];
            id.repeat = seenCount_[i];
            return id;
        }
    }
    if (seenUsed_ < kAddressesTracked) {
        std::memcpy(seen_[seenUsed_], key, sizeof key);
        seenCount_[seenUsed_++] = 0;
    } else {
        id.repeat = 255; // an unusually varied cycle: such lines are never learnt as its end
    }
    return id;
}

unsigned CycleEndLearner::Take(const char *line, size_t length) {
    unsigned marks = kNone;
    const int32_t time = TimeOf(line, length);
    if (time >= 0 && cycleTime_ >= 0 && time != cycleTime_) {
        // A new cycle: the previous one ended with the line taken last.
        if (haveLast_) {
            confirmed_ = haveEnder_ && ender_ == last_ && last_.repeat != 255;
            ender_ = last_;
            haveEnder_ = true;
        }
        if (!ended_)
            marks |= kEndsBefore;
        ended_ = false;
        seenUsed_ = 0;
    } else if (ended_) {
        // A line of a cycle already ended: the learnt end was not its last line.
        confirmed_ = false;
    }
    if (time >= 0)
        cycleTime_ = time;
    last_ = Identify(line, length);
    haveLast_ = true;
    if (confirmed_ && !ended_ && last_ == ender_) {
        marks |= kEndsAfter;
        ended_ = true;
    }
    return marks;
}
