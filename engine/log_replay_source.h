// Replays a recorded NMEA log at about one fix per second: after each RMC line (of any
// talker; a second talker's RMC of the same fix is not paced again) the source withholds
// further lines for 900 ms (a comparison with the tick count, never a wait), so
// with the engine's 300 ms poll one fix comes out every 900 to 1200 ms whatever the time
// stamps in the file say. The source stops at the end of its file.
#pragma once

#include "engine/nmea.h"
#include "engine/repeat_filter.h"
#include "engine/nmea_source.h"

constexpr int32_t kReplayBufferSize = 128;
constexpr DWORD kReplayPacingMs = 900;

class LogReplaySource : public NmeaSource {
public:
    char buffer[kReplayBufferSize];
    int32_t count = 0;
    // The log file, or INVALID_HANDLE_VALUE once it is exhausted.
    HANDLE handle = INVALID_HANDLE_VALUE;
    // GetTickCount value before which nothing more is read; 0 at creation (nothing withheld).
    DWORD nextReadTick = 0;
    // The last RMC paced.
    RmcStamp lastRmc;

    // Opens the file for reading, shared for reading only: a file that another handle holds
    // open for writing (such as the log the engine is writing now) cannot be replayed.
    explicit LogReplaySource(const WCHAR *fileName);
    ~LogReplaySource() override;

    // Empty lines while pacing; the call that finds the file exhausted closes it and returns
    // true with an empty line, the next one returns false with alive 0. A last line without
    // "\n" is delivered when the end of the file is reached.
    bool ReadLine(char *line) override;

private:
    // True while lines are withheld after an RMC line, across the wrap of the tick counter.
    bool Pacing() const;
};

// Null when the file cannot be opened. Owned by the caller.
LogReplaySource *CreateLogReplaySource(const WCHAR *fileName);
