// The few layer functions the driver calls, for the build that compiles the driver sources
// straight into a ThreadSanitizer test without the platform library.
#include <platform/types.h>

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

} // extern "C"
