// Sleep as the driver uses it (only Sleep(0)): give up the time slice.
#include <platform/timing.h>

#include <sched.h>

extern "C" PLATFORM_API void Sleep(DWORD ms) { sched_yield(); }
