#include "engine/log_replay_source.h"

#include "engine/nmea.h"
#include "engine/take_line.h"

#include <platform/files.h>
#include <platform/timing.h>

#include <cstring>
#include <new>

LogReplaySource::LogReplaySource(const WCHAR *fileName) : NmeaSource(-1) {
    alive = 0;
    handle = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
    if (GetTickCount() < nextReadTick)
        return true;
    const DWORD room = static_cast<DWORD>(kReplayBufferSize - count);
    DWORD got = 0;
    if (ReadFile(handle, buffer + count, room, &got, nullptr))
        count += static_cast<int32_t>(got < room ? got : room);
    if (TakeLine(buffer, count, kReplayBufferSize, line) == 0) {
        // A read that leaves no complete line in a buffer that is not full happens only at
        // the end of the file. (The length decides, not the first byte: a line that starts
        // with a NUL byte is garbage, not the end of the file.)
        CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        return true;
    }
    // Every fix is paced, whichever talker reports it, once (see RmcStamp).
    const size_t length = std::strlen(line);
    if (TalkerSentenceType(line, length) == NmeaType::Rmc && lastRmc.TakeIfNew(line, length))
        nextReadTick = GetTickCount() + kReplayPacingMs;
    return true;
}

LogReplaySource *CreateLogReplaySource(const WCHAR *fileName) {
    LogReplaySource *source = new (std::nothrow) LogReplaySource(fileName);
    if (source && !source->alive) {
        delete source;
        return nullptr;
    }
    return source;
}
