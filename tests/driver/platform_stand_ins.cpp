// The few layer functions the driver calls, for the build that compiles the driver sources
// straight into a ThreadSanitizer test without the platform library.
#include <platform/timing.h>
#include <platform/types.h>

#include <sched.h>

namespace {
thread_local DWORD lastError = 0;
}

extern "C" {

DWORD GetLastError(void) { return lastError; }
void SetLastError(DWORD error) { lastError = error; }

LONG InterlockedIncrement(LONG volatile *value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
LONG InterlockedDecrement(LONG volatile *value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

// Only Sleep(0) is ever called: give up the time slice.
void Sleep(DWORD ms) { sched_yield(); }

} // extern "C"
