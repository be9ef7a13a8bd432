/*
 * Matches modem reply lines against prefix tables, cuts an initialisation text into command lines
 * and converts wide settings into fixed 8-bit buffers. ConvertInitText fills a writable,
 * NUL-terminated buffer of the kind SplitInitLines cuts in place; the slots point into that
 * buffer, so they last no longer than it does. The order of a reply table decides both the index
 * MatchReply returns and which prefix wins.
 */
#include "modem/modem_text.h"

#include <platform/codepage.h>

#include <cstring>

const char *const InitReplies[] = {"OK", "ERROR", nullptr};
const char *const DialReplies[] = {"CONNECT",     "OK",         "ERROR",     "BUSY",
                                   "NO DIALTONE", "NO CARRIER", "NO ANSWER", nullptr};

int MatchReply(const char *line, const char *const *replies) {
    for (int i = 0; replies[i]; ++i)
        if (strncmp(line, replies[i], strlen(replies[i])) == 0)
            return i;
    return -1;
}

int SplitInitLines(char *text, char **slots, size_t capacity) {
    if (capacity == 0)
        return -1;
    size_t count = 0;
    char *at = text;
    if (*at != '\0') {
        for (;;) {
            // One slot is kept back for the closing null: with capacity 3, a third line stops here
            // with two stored.
            if (count == capacity - 1) {
                slots[count] = nullptr;
                return -1;
            }
            slots[count++] = at;
            char *crlf = strstr(at, "\r\n");
            if (!crlf)
                break;
            *crlf = '\0';
            at = crlf + 2;
            if (*at == '\0')
                break;
        }
    }
    slots[count] = nullptr;
    return static_cast<int>(count);
}

bool ConvertInitText(LPCWSTR text, char (&out)[kInitTextBytes]) {
    out[0] = '\0';
    // A conversion that does not fit fails and writes nothing.
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, out, static_cast<int>(kInitTextBytes), nullptr,
                            nullptr) == 0) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool BuildDialCommand(LPCWSTR number, char (&out)[kDialCommandBytes]) {
    static const char prefix[] = "ATDT ";
    out[0] = '\0';
    // 5 prefix bytes, at most 58 number bytes and the NUL fill the 64 bytes of out exactly.
    char converted[kMaxPhoneNumber + 1];
    if (WideCharToMultiByte(CP_ACP, 0, number, -1, converted, static_cast<int>(sizeof converted),
                            nullptr, nullptr) == 0)
        return false;
    memcpy(out, prefix, sizeof prefix - 1);
    memcpy(out + sizeof prefix - 1, converted, strlen(converted) + 1);
    return true;
}
