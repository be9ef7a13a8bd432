// The replay source on a log file of any content, on the virtual clock. Checks that every
// line fits the engine's line buffer, NUL-terminated, that nothing comes within the pause
// after the RMC line of a new fix (any talker, a repeat of the same fix by another talker
// excepted, by the rule the engine shares), and that the source stops at the end of the file: false once, with
// alive 0, after a bounded number of calls.
#include "engine/log_replay_source.h"
#include "engine/nmea.h"
#include "engine/repeat_filter.h"
#include "fuzz_support.h"

#include <platform/timing.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::DeviceRoot();
    PlatformClockUseVirtual(1000, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::ofstream(fuzz::DeviceRoot() + "/Temp/replay.LOG", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    std::unique_ptr<LogReplaySource> source(CreateLogReplaySource(L"\\Temp\\replay.LOG"));
    fuzz::Check(source != nullptr);
    bool stopped = false;
    RmcStamp fixes;
    // Every call that hands out nothing consumes a pause or ends the file; every line
    // consumes at least one byte.
    for (size_t call = 0; call < 2 * size + 8 && !stopped; ++call) {
        char line[kNmeaLineSize + 1];
        std::memset(line, 0x7f, sizeof line);
        stopped = !source->ReadLine(line);
        fuzz::Check(line[kNmeaLineSize] == 0x7f);
        fuzz::Check(std::memchr(line, '\0', kNmeaLineSize) != nullptr);
        if (stopped) {
            fuzz::Check(line[0] == '\0' && source->alive == 0);
            break;
        }
        const size_t length = std::strlen(line);
        if (TalkerSentenceType(line, length) == NmeaType::Rmc && fixes.TakeIfNew(line, length)) {
            char next[kNmeaLineSize];
            fuzz::Check(source->ReadLine(next) && next[0] == '\0'); // the pause
        }
        PlatformClockAdvance(kReplayPacingMs);
    }
    fuzz::Check(stopped);
    return 0;
}
