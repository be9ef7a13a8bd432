// Modem replies: the line reader of the modem link and the reply matcher, and the cutting of
// an initialisation text into command lines. The first two bytes pick the line limit
// (1..4096), the rest is what the modem sends, read from a file as from the port. Checks
// that every line fits its limit, ends with its line feed unless it is a limit-sized piece,
// that the lines together are what was received, in order, that a match names an entry the
// line begins with, and that the command lines stay inside their text and their slots.
#include "fuzz_support.h"
#include "modem/modem_link.h"
#include "modem/modem_text.h"

#include <platform/files.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

void CheckMatch(const char *line, const char *const *replies) {
    int count = 0;
    while (replies[count])
        ++count;
    const int match = MatchReply(line, replies);
    fuzz::Check(match >= -1 && match < count);
    for (int i = 0; i < count; ++i) {
        const bool begins = std::strncmp(line, replies[i], std::strlen(replies[i])) == 0;
        if (i == match)
            fuzz::Check(begins);
        else if (match == -1 || i < match)
            fuzz::Check(!begins);
    }
}

void CheckInitLines(const uint8_t *data, size_t size) {
    if (size == 0)
        return;
    const size_t capacity = data[0] % 70;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const std::vector<char> original = text;
    std::vector<char *> slots(capacity + 1, reinterpret_cast<char *>(1));
    const int lines = SplitInitLines(text.data(), slots.data(), capacity);
    if (capacity == 0) {
        fuzz::Check(lines == -1);
        return;
    }
    const size_t used = lines < 0 ? capacity - 1 : size_t(lines);
    fuzz::Check(used <= capacity - 1);
    fuzz::Check(slots[used] == nullptr);
    fuzz::Check(slots[capacity] == reinterpret_cast<char *>(1)); // nothing past the slots
    for (size_t i = 0; i < used; ++i)
        fuzz::Check(slots[i] >= text.data() && slots[i] < text.data() + text.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::DeviceRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const DWORD max = 1 + (DWORD(data[0] | (data[1] << 8)) % kModemBufferSize);
    const std::string received(reinterpret_cast<const char *>(data + 2), size - 2);
    std::ofstream(fuzz::DeviceRoot() + "/Temp/modem", std::ios::binary | std::ios::trunc)
        << received;
    static ModemLink link; // 4 KB: kept out of the stack
    link.rxCount = 0;
    link.commHandle =
        CreateFileW(L"\\Temp\\modem", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    fuzz::Check(link.commHandle != INVALID_HANDLE_VALUE);
    std::vector<char> line(max + 1);
    std::string lines;
    for (;;) {
        const DWORD before = link.rxCount;
        const int32_t length = link.ExtractLine(line.data(), max);
        fuzz::Check(length >= 0);
        if (length == 0) {
            fuzz::Check(line[0] == '\0');
            if (link.rxCount == before)
                break; // the read found nothing more: the end of what the modem sent
            continue;
        }
        fuzz::Check(DWORD(length) <= max && line[length] == '\0');
        fuzz::Check(line[length - 1] == '\n' || DWORD(length) == max);
        lines.append(line.data(), size_t(length));
        CheckMatch(line.data(), InitReplies);
        CheckMatch(line.data(), DialReplies);
    }
    CloseHandle(link.commHandle);
    link.commHandle = INVALID_HANDLE_VALUE;
    fuzz::Check(received.compare(0, lines.size(), lines) == 0);
    fuzz::Check(received.size() - lines.size() == link.rxCount);
    CheckInitLines(data + 2, size - 2);
    return 0;
}
