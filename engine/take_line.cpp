#include "engine/take_line.h"

#include "engine/nmea_source.h"

#include <cstring>

int32_t TakeLine(char *buffer, int32_t &count, int32_t capacity, char *line) {
    line[0] = '\0';
    if (count < 0 || count > capacity)
        count = 0; // never trust a count that cannot be
    for (;;) {
        const void *newline = count > 0 ? std::memchr(buffer, '\n', static_cast<size_t>(count))
                                        : nullptr;
        int32_t length;
        if (newline)
            length = static_cast<int32_t>(static_cast<const char *>(newline) - buffer) + 1;
        else if (count == capacity && count > 0)
            length = count;
        else
            return 0;
        const bool fits = length < kNmeaLineSize;
        if (fits) {
            std::memcpy(line, buffer, static_cast<size_t>(length));
            line[length] = '\0';
        }
        std::memmove(buffer, buffer + length, static_cast<size_t>(count - length));
        count -= length;
        if (fits)
            return length;
    }
}
