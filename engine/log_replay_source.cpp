#include "engine/log_replay_source.h"

#include "engine/nmea.h"
#include "engine/take_line.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <cstring>
#include <new>

LogReplaySource::LogReplaySource(const WCHAR *fileName) : NmeaSource(-1) {
    alive = 0;
    // Read access only, so a log on a read-only medium replays; sharing for reading only
    // still refuses the log that the engine is writing now.
    handle = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    alive = handle != INVALID_HANDLE_VALUE ? 1 : 0;
}

LogReplaySource::~LogReplaySource() {
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

bool LogReplaySource::ReadLine(char *line) {
    line[0] = '\0';
    if (handle == INVALID_HANDLE_VALUE) {
        alive = 0;
        return false;
    }
    if (Pacing())
        return true;
    const DWORD room = static_cast<DWORD>(kReplayBufferSize - count);
    DWORD got = 0;
    bool atEnd = false;
    if (ReadFile(handle, buffer + count, room, &got, nullptr)) {
        count += static_cast<int32_t>(got < room ? got : room);
        atEnd = got < room; // a file reads short only at its end
    }
    int32_t length = TakeLine(buffer, count, kReplayBufferSize, line);
    // A file need not end with a line end: what follows the last "\n" is its last line, cut
    // as a full buffer is.
    if (length == 0 && atEnd && count > 0)
        length = TakeLine(buffer, count, count, line);
    if (length == 0) {
        // A read that leaves no complete line in a buffer that is not full happens only at
        // the end of the file. (The length decides, not the first byte: a line that starts
        // with a NUL byte is garbage, not the end of the file.)
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        return true;
    }
    // Every fix is paced, whichever talker reports it, once (see RmcStamp).
    const size_t lineLength = std::strlen(line);
    if (TalkerSentenceType(line, lineLength) == NmeaType::Rmc &&
        lastRmc.TakeIfNew(line, lineLength)) {
        nextReadTick = GetTickCount() + kReplayPacingMs;
        if (nextReadTick == 0)
            nextReadTick = 1; // 0 stands for "nothing withheld"
    }
    return true;
}

// The tick counter wraps every 49.7 days, so the deadline is compared by the difference of
// ticks: pacing holds while the deadline lies ahead, and it never lies more than the pacing
// interval ahead (one tick more for a deadline moved from 0 to 1).
bool LogReplaySource::Pacing() const {
    if (nextReadTick == 0)
        return false;
    const DWORD ahead = nextReadTick - GetTickCount();
    return ahead != 0 && ahead <= kReplayPacingMs + 1;
}

LogReplaySource *CreateLogReplaySource(const WCHAR *fileName) {
    LogReplaySource *source = new (std::nothrow) LogReplaySource(fileName);
    if (source && !source->alive) {
        delete source;
        return nullptr;
    }
    return source;
}
