// The input source interface: anything that hands the engine NMEA lines one at a time.
// Sources never wait: a call returns at once with a complete line or with none.
#pragma once

#include <platform/types.h>

// Size of the engine's line buffer: a line handed out holds at most 255 characters.
constexpr int kNmeaLineSize = 256;

class NmeaSource {
public:
    // n of COMn: for a source reading a serial port it opened by number, else -1.
    int32_t portIndex = -1;
    // 1 while the source can deliver; 0 once it finds itself without an open handle.
    int32_t alive = 1;

    NmeaSource() = default;
    explicit NmeaSource(int32_t port) : portIndex(port) {}
    NmeaSource(const NmeaSource &) = delete;
    NmeaSource &operator=(const NmeaSource &) = delete;

    // Releases the source's handle or socket. The engine owns its source and deletes it.
    virtual ~NmeaSource() = default;

    // Writes one line into line (kNmeaLineSize bytes), NUL-terminated: a complete line keeps
    // its "\n" and any "\r" before it (a line cut before the "$" of the next sentence has
    // none); an empty line means no complete line now. Returns
    // false only when the source has stopped (line empty, alive 0); read errors return true.
    virtual bool ReadLine(char *line) = 0;
};
