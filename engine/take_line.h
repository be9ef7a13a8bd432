// Cutting lines out of a source's receive buffer (128 bytes for serial ports and log files,
// 2048 for UDP). Bytes are not interpreted: "\r" stays in the line, and a NUL inside the data
// ends the line for the engine's purposes.
#pragma once

#include <cstdint>

// Hands out the first line of the count buffered bytes into line (kNmeaLineSize bytes,
// NUL-terminated) and moves the rest to the front of buffer, reducing count:
// - a line is everything up to and including the first "\n";
// - without "\n" in a buffer that is not full the line is empty and the buffer unchanged;
// - without "\n" in a full buffer (count == capacity) the whole buffer is the line, so a
//   stream that sends no newline is cut into buffer-sized pieces instead of blocking.
// A line longer than the engine's line buffer holds (more than 255 characters, possible only
// with the 2048-byte buffer) is dropped whole and the search goes on with the bytes after it:
// such a line can never be a valid NMEA sentence, and handing out pieces of it would break
// the rule that every line ends with the "\n" it was received with.
// Returns the length of the line handed out.
int32_t TakeLine(char *buffer, int32_t &count, int32_t capacity, char *line);
