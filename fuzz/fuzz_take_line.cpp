// Line cutting on arbitrary streams, in both buffer sizes, arriving in arbitrary pieces. The
// first byte picks the buffer (even: 128, odd: 2048); each later piece is a length byte and
// that many bytes, received as a read or a datagram would be (a datagram that does not fit
// the free space is lost). Checks that no line exceeds the engine's 255 characters, that
// every line is NUL-terminated at its length, that every non-empty line ends with "\n"
// unless it is a full buffer's piece or the bytes after it start a sentence, that a line
// ending with "\n" holds no NUL, that no byte is invented, and that the buffer never stays
// full.
#include "engine/nmea_source.h"
#include "engine/take_line.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const int32_t capacity = (data[0] & 1) ? 2048 : 128;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    int32_t count = 0;
    std::string received, handedOut;
    size_t at = 1;
    while (at < size) {
        size_t piece = data[at++];
        if (capacity == 2048)
            piece *= 9; // datagrams up to 2295 bytes
        piece = piece < size - at ? piece : size - at;
        const int32_t room = capacity - count;
        if (static_cast<int32_t>(piece) <= room || capacity == 128) {
            const size_t taken =
                piece < static_cast<size_t>(room) ? piece : static_cast<size_t>(room);
            std::memcpy(buffer.data() + count, data + at, taken);
            count += static_cast<int32_t>(taken);
            received.append(reinterpret_cast<const char *>(data + at), taken);
        }
        at += piece;
        for (;;) {
            const int32_t before = count;
            char line[kNmeaLineSize + 1];
            line[kNmeaLineSize] = '\x7f';
            const int32_t length = TakeLine(buffer.data(), count, capacity, line);
            Check(line[kNmeaLineSize] == '\x7f');
            Check(length >= 0 && length < kNmeaLineSize);
            Check(line[length] == '\0');
            Check(count >= 0 && count <= before && count < capacity);
            if (length == 0)
                break;
            const bool newline = line[length - 1] == '\n';
            Check(newline || (length == capacity && before == capacity) ||
                  (count > 0 && (buffer[0] == '$' || buffer[0] == '!')));
            Check(!newline || std::memchr(line, '\0', size_t(length)) == nullptr);
            handedOut.append(line, static_cast<size_t>(length));
        }
    }
    // What came out is made of what went in, in order: a subsequence of the received bytes.
    size_t j = 0;
    for (size_t i = 0; i < received.size() && j < handedOut.size(); ++i)
        if (received[i] == handedOut[j])
            ++j;
    Check(j == handedOut.size());
    return 0;
}
