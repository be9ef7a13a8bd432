// Calendar arithmetic on FILETIME ticks (100 ns since 1601-01-01 00:00 UTC).
#pragma once

#include <platform/types.h>

namespace platform {

// False for an impossible date or time (month 1-12, day within its month with leap years,
// hour < 24, minute < 60, second < 60, ms < 1000, year 1601-30827); *ticks is then untouched.
bool TicksFromSystemTime(const SYSTEMTIME &time, int64_t *ticks);
// Any non-negative tick count; wDayOfWeek is filled in (0 Sunday).
SYSTEMTIME SystemTimeFromTicks(int64_t ticks);

// Ticks of a host time (seconds and nanoseconds since 1970 UTC).
int64_t TicksFromUnix(int64_t seconds, long nanoseconds);
constexpr int64_t kTicksPerMs = 10000;
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

} // namespace platform
