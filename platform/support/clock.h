// The host's monotonic clock, for time-outs, back-offs, pacing and measurements that must not
// jump with the calendar. Header-only, so that the programs, drivers, simulators, tests and
// benchmarks built beside the layer share it without linking anything. (The API's
// GetTickCount and Sleep follow the platform's virtual clock in tests; this does not.)
#pragma once

#include <time.h>

#include <cstdint>

namespace support {

inline int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline int64_t MonotonicUs() { return MonotonicNs() / 1000; }

inline int64_t MonotonicMs() { return MonotonicNs() / 1000000; }

} // namespace support
