// Cutting lines out of a source's receive buffer (128 bytes for serial ports and log files,
// 2048 for UDP). "\r" stays in the line. NMEA starts every sentence with "$" (or "!") and
// uses neither inside one, so a "$" or "!" begins a new line wherever it stands: noise before
// a sentence, or a sentence that lost its line end, never swallows the sentence after it.
#pragma once

#include <cstddef>
#include <cstdint>

// Hands out the first line of the count buffered bytes into line (kNmeaLineSize bytes,
// NUL-terminated) and moves the rest to the front of buffer, reducing count:
// - a line is everything up to and including the first "\n", or everything before a "$" or
//   "!" that comes before that "\n" (other than the first byte): such a line has no "\n";
// - without either in a buffer that is not full the line is empty and the buffer unchanged;
// - without either in a full buffer (count == capacity) the whole buffer is the line, so a
//   stream that sends no newline is cut into buffer-sized pieces instead of blocking.
// In a line that ends with "\n", the bytes from a NUL up to its line end ("\r\n" or "\n")
// are garbage and left out: the line handed out is what came before the NUL plus the line
// end. (In a line without "\n" the NUL stays; the engine reads a line up to its first NUL.)
// A line longer than the engine's line buffer holds (more than 255 characters, possible only
// with the 2048-byte buffer) is dropped whole and the search goes on with the bytes after it:
// such a line can never be a valid NMEA sentence, and handing out pieces of it would break
// the rule that every line ends with the "\n" it was received with.
// Returns the length of the line handed out (0 when none).
int32_t TakeLine(char *buffer, int32_t &count, int32_t capacity, char *line);

// Gives a checksum-valid sentence of length characters that does not end with "\n" (cut
// before the next "$", at a full buffer, or at a NUL) the line end it lacks: what follows
// its checksum digits is replaced by "\r\n", so that whatever reads the output downstream
// never finds two sentences glued together. A line that ends with "\n" is left as it is.
// False, with the line untouched, when "\r\n" and the NUL would not fit in capacity bytes.
bool EndSentenceLine(char *line, size_t &length, size_t capacity);
