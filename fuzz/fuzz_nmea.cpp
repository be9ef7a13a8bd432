// The checksum gate and the three parsers on arbitrary bytes, then the same bytes as a stream
// of lines through the engine's poll. Beyond "no crash, no out-of-bounds access", it checks
// the gate against a strtol-based reading of its definition, the decimal readings against
// the C library, and that a record never holds more than 16 satellites or a non-zero
// reserved word; with every talker read, that no satellite number outside the documented
// ranges reaches a record.
#include "engine/mux_engine.h"
#include "engine/nmea.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool ReferenceChecksum(const char *line) {
    if (line[0] != '$')
        return false;
    const char *star = std::strchr(line, '*');
    if (!star)
        return false;
    unsigned sum = unsigned(std::strtol(star + 1, nullptr, 16)) & 0xFFu;
    for (const char *p = line + 1; p < star; ++p)
        sum ^= static_cast<unsigned char>(*p);
    return sum == 0;
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

void CheckRecord(const FixRecord &record) {
    Check(record.satelliteCount >= 0 && record.satelliteCount <= FIX_MAX_SATELLITES);
    Check(record.reserved == 0);
}

class BytesSource : public NmeaSource {
public:
    explicit BytesSource(std::vector<std::string> lines) : lines_(std::move(lines)) {}
    bool ReadLine(char *line) override {
        line[0] = '\0';
        if (next_ < lines_.size()) {
            const std::string &l = lines_[next_++];
            size_t n = l.size() < size_t(kNmeaLineSize - 1) ? l.size() : size_t(kNmeaLineSize - 1);
            std::memcpy(line, l.data(), n);
            line[n] = '\0';
        }
        return true;
    }
    bool Empty() const { return next_ >= lines_.size(); }

private:
    std::vector<std::string> lines_;
    size_t next_ = 0;
};

// With every talker read, a satellite's number is one of the documented ranges.
void CheckAnyTalkerRecord(const FixRecord &record) {
    CheckRecord(record);
    for (int i = 0; i < record.satelliteCount; ++i) {
        int prn = record.satellites[i].prn;
        Check((prn >= 1 && prn <= 96) || (prn >= 101 && prn <= 136) || (prn >= 141 && prn <= 203) ||
              (prn >= 211 && prn <= 220) || (prn >= 231 && prn <= 244));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The first byte picks a sentence prefix so that the parsers see deep input often (bits
    // 0-1), whether every talker is read (bit 2) and then the prefix's talker (bits 3-5).
    static const char *const prefixes[] = {"", "$GPGGA,", "$GPGSV,", "$GPRMC,"};
    static const char *const talkers[] = {"GP", "GN", "GL", "GA", "GB", "BD", "GQ", "GI"};
    const bool anyTalker = size && (data[0] & 4);
    std::string prefix = size ? prefixes[data[0] % 4] : "";
    if (anyTalker && !prefix.empty())
        prefix.replace(1, 2, talkers[(data[0] >> 3) & 7]);
    std::string text = prefix;
    if (size)
        text.append(reinterpret_cast<const char *>(data + 1), size - 1);

    char line[kNmeaLineSize];
    size_t n = text.size() < sizeof line - 1 ? text.size() : sizeof line - 1;
    std::memcpy(line, text.data(), n);
    line[n] = '\0';

    Check(IsChecksumValid(line) == ReferenceChecksum(line));

    double expected = std::strtod(line + prefix.size(), nullptr);
    double actual = ReadDecimal(line + prefix.size());
    Check(std::memcmp(&expected, &actual, sizeof expected) == 0 ||
          (expected != expected && actual != actual));
    Check(ReadInteger(line) == std::atoi(line));

    FixRecord record{};
    int (*const parsers[])(FixRecord *, char *) = {ParseGga, ParseGsv, ParseRmc};
    for (auto parse : parsers) {
        char copy[kNmeaLineSize];
        std::memcpy(copy, line, sizeof line);
        parse(&record, copy);
        CheckRecord(record);
    }
    for (int i = 0; i < 6; ++i) { // repeated GSV sentences stop at 16 satellites
        char copy[kNmeaLineSize];
        std::memcpy(copy, line, sizeof line);
        ParseGsv(&record, copy);
        CheckRecord(record);
    }
    if (anyTalker) {
        FixRecord any{};
        int (*const anyParsers[])(FixRecord *, char *, size_t) = {
            ParseGgaAnyTalker, ParseGsvAnyTalker, ParseGsvAnyTalker, ParseRmcAnyTalker};
        for (auto parse : anyParsers) {
            char copy[kNmeaLineSize];
            std::memcpy(copy, line, sizeof line);
            parse(&any, copy, n);
            CheckAnyTalkerRecord(any);
        }
    }

    // The raw bytes as lines through a poll (the engine fixes checksums nowhere, so valid
    // lines come from the corpus).
    std::vector<std::string> lines;
    const char *bytes = reinterpret_cast<const char *>(data);
    for (size_t start = 0; start < size;) {
        const void *newline = std::memchr(bytes + start, '\n', size - start);
        size_t end = newline ? size_t(static_cast<const char *>(newline) - bytes) + 1 : size;
        lines.emplace_back(bytes + start, end - start);
        start = end;
    }
    MuxEngine engine;
    engine.SetAnyTalker(anyTalker);
    engine.output = new NullOutput;
    auto *source = new BytesSource(std::move(lines));
    engine.ReplaceSource(source);
    while (!source->Empty()) { // every poll takes at least one line
        engine.Poll();
        Check(std::strlen(engine.cycleText) < MUX_CYCLE_TEXT_SIZE);
        if (anyTalker) {
            CheckAnyTalkerRecord(engine.workingFix);
            CheckAnyTalkerRecord(engine.lastFix);
        } else {
            CheckRecord(engine.workingFix);
            CheckRecord(engine.lastFix);
        }
    }
    return 0;
}
