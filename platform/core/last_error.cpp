// The thread's last error and the interlocked word operations.
#include <platform/types.h>

namespace {
// Gives each thread its own error code, so calls on one thread do not disturb another's, and wraps
// atomic operations on shared words.
thread_local DWORD lastError = 0;
}

extern "C" {

PLATFORM_API DWORD GetLastError(void) { return lastError; }
PLATFORM_API void SetLastError(DWORD error) { lastError = error; }

PLATFORM_API LONG InterlockedIncrement(LONG volatile *value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
PLATFORM_API LONG InterlockedDecrement(LONG volatile *value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
PLATFORM_API LONG InterlockedExchange(LONG volatile *target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
PLATFORM_API LONG InterlockedCompareExchange(LONG volatile *target, LONG exchange, LONG comparand) {
    // On a mismatch the builtin stores the value it found in comparand; on a match comparand
    // already equals it. Either way the old value is returned.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

} // extern "C"
