// The process-wide clock behind GetTickCount, Sleep and the calendar time: the host's
// monotonic and real-time clocks, or a virtual clock that only Sleep and
// PlatformClockAdvance move, so that tests of time-outs and pacing run without waiting.
#include "core/calendar.h"
#include "support/eintr.h"

#include <platform/timing.h>

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// The lock guards tick and utcTicks, which Advance moves together. The flag is atomic so that
// calls on the real clock test it without taking the lock.
struct VirtualClock {
    std::mutex lock;
    std::atomic<bool> on{false};
    uint64_t tick = 0;    // milliseconds, 64 bits; GetTickCount shows the low 32
    int64_t utcTicks = 0; // FILETIME ticks at `tick`
};

VirtualClock &Clock() {
    // Never deleted, so a thread that asks for the time while the process is exiting still finds a
    // live mutex.
    static VirtualClock *clock = new VirtualClock;
    return *clock;
}

int64_t RealUtcTicks() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return TicksFromUnix(now.tv_sec, now.tv_nsec);
}

int64_t NowUtcTicks() {
    VirtualClock &clock = Clock();
    if (clock.on.load()) {
        std::lock_guard guard(clock.lock);
        // Tested again under the lock: PlatformClockUseReal may have switched back between the
        // first test and the locking.
        if (clock.on.load())
            return clock.utcTicks;
    }
    return RealUtcTicks();
}

void Advance(DWORD ms) {
    VirtualClock &clock = Clock();
    std::lock_guard guard(clock.lock);
    // The sum is kept in 64 bits, so only the view wraps: 0xFFFFFFFF advanced by 2 is 0x100000001
    // here, and GetTickCount shows 1.
    clock.tick += ms;
    clock.utcTicks += static_cast<int64_t>(ms) * kTicksPerMs;
}

} // namespace

} // namespace platform

using namespace platform;

extern "C" {

PLATFORM_API DWORD GetTickCount(void) {
    VirtualClock &clock = Clock();
    if (clock.on.load()) {
        std::lock_guard guard(clock.lock);
        if (clock.on.load())
            return static_cast<DWORD>(clock.tick);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

PLATFORM_API void Sleep(DWORD ms) {
    // A zero sleep only gives up the processor; it moves no clock, not even the virtual one.
    if (ms == 0) {
        sched_yield();
        return;
    }
    if (Clock().on.load()) {
        Advance(ms);
        return;
    }
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // An interrupted nanosleep stores the time remaining in left, so a retry sleeps only the rest.
    support::RetryOnEintr([&] { return nanosleep(&left, &left); });
}

PLATFORM_API void GetSystemTime(LPSYSTEMTIME utc) {
    if (utc)
        *utc = SystemTimeFromTicks(NowUtcTicks());
}

PLATFORM_API void GetLocalTime(LPSYSTEMTIME local) {
    if (!local)
        return;
    int64_t ticks = NowUtcTicks();
    // localtime_r is asked about this very moment, so the offset follows the daylight-saving rule
    // of the date shown, on the virtual clock too.
    time_t seconds = static_cast<time_t>((ticks - kUnixEpochTicks) / 10000000LL);
    struct tm parts;
    long offset = localtime_r(&seconds, &parts) ? parts.tm_gmtoff : 0;
    // Shifting the ticks, rather than copying parts, keeps the fraction of the second: an offset
    // of 3600 adds 36,000,000,000 ticks.
    int64_t shifted = ticks + static_cast<int64_t>(offset) * 10000000LL;
    *local = SystemTimeFromTicks(shifted < 0 ? 0 : shifted);
}

PLATFORM_API void PlatformClockUseVirtual(DWORD startTick, const SYSTEMTIME *startUtc) {
    int64_t utc = 0;
    // A null or unconvertible start falls back to the host's time.
    if (!startUtc || !TicksFromSystemTime(*startUtc, &utc))
        utc = RealUtcTicks();
    VirtualClock &clock = Clock();
    std::lock_guard guard(clock.lock);
    clock.tick = startTick;
    clock.utcTicks = utc;
    clock.on.store(true);
}

PLATFORM_API void PlatformClockAdvance(DWORD ms) {
    if (Clock().on.load())
        Advance(ms);
}

PLATFORM_API void PlatformClockUseReal(void) {
    VirtualClock &clock = Clock();
    std::lock_guard guard(clock.lock);
    clock.on.store(false);
}

PLATFORM_API BOOL PlatformClockIsVirtual(void) { return Clock().on.load() ? TRUE : FALSE; }

} // extern "C"
