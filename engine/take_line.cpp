#include "engine/take_line.h"

#include "engine/nmea_source.h"

#include <cstring>

namespace {

// Where the line at the front of the buffer ends: after its "\n", before a "$" or "!" that
// starts the next sentence, or at a full buffer; 0 while the line is still incomplete.
// *hasNewline tells which.
int32_t LineEnd(const char *buffer, int32_t count, int32_t capacity, bool *hasNewline) {
    const char *newline = static_cast<const char *>(std::memchr(buffer, '\n', size_t(count)));
    const int32_t limit = newline ? int32_t(newline - buffer) : count;
    int32_t start = limit;
    if (limit > 1) {
        if (const void *dollar = std::memchr(buffer + 1, '$', size_t(limit - 1)))
            start = int32_t(static_cast<const char *>(dollar) - buffer);
        if (const void *bang = std::memchr(buffer + 1, '!', size_t(start - 1)))
            start = int32_t(static_cast<const char *>(bang) - buffer);
    }
    *hasNewline = false;
    if (start < limit)
        return start;
    if (newline) {
        *hasNewline = true;
        return limit + 1;
    }
    return count == capacity ? count : 0;
}

} // namespace

int32_t TakeLine(char *buffer, int32_t &count, int32_t capacity, char *line) {
    line[0] = '\0';
    if (count < 0 || count > capacity)
        count = 0; // never trust a count that cannot be
    while (count > 0) {
        bool hasNewline = false;
        const int32_t length = LineEnd(buffer, count, capacity, &hasNewline);
        if (length == 0)
            return 0;
        int32_t kept = length;
        if (length < kNmeaLineSize) {
            std::memcpy(line, buffer, size_t(length));
            // From a NUL up to the line end is garbage: the line keeps its line end, so that
            // what comes before the NUL is never glued to the next line downstream.
            if (const void *nul = hasNewline ? std::memchr(line, '\0', size_t(length)) : nullptr) {
                const int32_t at = int32_t(static_cast<const char *>(nul) - line);
                const int32_t ending = line[length - 2] == '\r' ? 2 : 1; // the NUL is before it
                std::memmove(line + at, line + length - ending, size_t(ending));
                kept = at + ending;
            }
            line[kept] = '\0';
        }
        std::memmove(buffer, buffer + length, size_t(count - length));
        count -= length;
        if (length < kNmeaLineSize)
            return kept;
    }
    return 0;
}

bool EndSentenceLine(char *line, size_t &length, size_t capacity) {
    if (length > 0 && line[length - 1] == '\n')
        return true;
    // The checksum text as the gate reads it (blanks, a sign, "0x", hex digits); whatever
    // follows it without a line end is dropped with the line end put in its place.
    const char *star = static_cast<const char *>(std::memchr(line, '*', length));
    size_t end = star ? size_t(star - line) + 1 : length;
    auto at = [&](size_t i) { return i < length ? line[i] : '\0'; };
    while (at(end) == ' ' || at(end) == '\t')
        ++end;
    if (at(end) == '+' || at(end) == '-')
        ++end;
    auto hex = [](char c) {
        return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
    };
    if (at(end) == '0' && (at(end + 1) | 0x20) == 'x' && hex(at(end + 2)))
        end += 2;
    while (end < length && hex(line[end]))
        ++end;
    if (end + 2 >= capacity)
        return false;
    line[end] = '\r';
    line[end + 1] = '\n';
    line[end + 2] = '\0';
    length = end + 2;
    return true;
}
