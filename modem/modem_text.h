// The 8-bit texts of the modem dialogue: the reply tables, the initialisation text cut into
// command lines, and the conversions from the wide settings into the fixed buffers of the
// connection sequence. A text that does not fit is refused, never cut: half an
// initialisation command or a shortened phone number would do the wrong thing silently.
#pragma once

#include <platform/types.h>

#include <cstddef>

// Reply tables: NUL-terminated entries closed by a null pointer. A reply line matches an
// entry when it begins with it (case-sensitive); index 0 is the only success.
extern const char *const InitReplies[]; // "OK", "ERROR"
extern const char *const DialReplies[]; // "CONNECT", "OK", "ERROR", "BUSY", "NO DIALTONE",
                                        // "NO CARRIER", "NO ANSWER"

// The index of the first entry that the line begins with, or -1.
int MatchReply(const char *line, const char *const *replies);

// Buffers of the connection sequence.
constexpr size_t kInitTextBytes = 255;   // initialisation text, NUL included
constexpr size_t kInitLineSlots = 64;    // 63 lines and the closing null
constexpr size_t kDialCommandBytes = 64; // "ATDT " + number + NUL
constexpr size_t kMaxPhoneNumber = kDialCommandBytes - sizeof("ATDT "); // 58

// Cuts text in place into lines at each CR LF (the CR becomes a NUL) and stores a pointer
// to each line in slots, closed by a null pointer; a lone CR or LF stays inside its line,
// a final CR LF gives no empty last line, and an empty text gives no line. Returns the
// number of lines, or -1 when the text has more than capacity - 1 lines: the slots then
// hold the first capacity - 1 of them (still closed by a null), which the caller should not
// send as if they were the whole text. capacity 0 stores nothing and returns -1.
int SplitInitLines(char *text, char **slots, size_t capacity);

// The initialisation text in the ANSI code page into out. False (out empty) when it needs
// more than kInitTextBytes - 1 bytes or cannot be converted.
bool ConvertInitText(LPCWSTR text, char (&out)[kInitTextBytes]);
// "ATDT " and the number in the ANSI code page into out. False (out empty) when the number
// is longer than kMaxPhoneNumber bytes or cannot be converted.
bool BuildDialCommand(LPCWSTR number, char (&out)[kDialCommandBytes]);
