/* Ticks, sleeping and calendar time.
 *
 * GetTickCount and Sleep go through one process-wide clock. Tests replace it with a virtual
 * clock: GetTickCount then returns the virtual tick, and Sleep(n) advances the virtual tick
 * by n (and the virtual UTC time with it) instead of blocking; Sleep(0) always yields. */
#ifndef PLATFORM_TIMING_H
#define PLATFORM_TIMING_H

#include <platform/types.h>

PLATFORM_BEGIN_C

/* Milliseconds since an arbitrary start; wraps after 2^32 ms. */
PLATFORM_API DWORD GetTickCount(void);
/* Sleeps for ms milliseconds; 0 gives up the rest of the time slice. */
PLATFORM_API void Sleep(DWORD ms);

PLATFORM_API void GetSystemTime(LPSYSTEMTIME utc);
PLATFORM_API void GetLocalTime(LPSYSTEMTIME local);
/* Fails (FALSE, ERROR_INVALID_PARAMETER, output untouched) on an impossible date or time. */
PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME *system, LPFILETIME file);
PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME *file, LPSYSTEMTIME system);

/* The replaceable clock. PlatformClockUseVirtual switches this process to a virtual clock
 * starting at tick startTick and UTC time startUtc (NULL: the real time now); Sleep then
 * advances it. PlatformClockAdvance moves it on without sleeping (from any thread).
 * PlatformClockUseReal goes back to the host's monotonic clock and real time. */
PLATFORM_API void PlatformClockUseVirtual(DWORD startTick, const SYSTEMTIME *startUtc);
PLATFORM_API void PlatformClockAdvance(DWORD ms);
PLATFORM_API void PlatformClockUseReal(void);
PLATFORM_API BOOL PlatformClockIsVirtual(void);

PLATFORM_END_C

#endif
