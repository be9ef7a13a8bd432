// Calls a host function again while it fails with EINTR (a signal came before it finished):
// RetryOnEintr([&] { return read(fd, buffer, size); }). Returns the last call's result, with
// errno as that call left it. For calls that fail with a negative result (-1) and may simply be
// made again with the same arguments (nanosleep and the like update theirs in place).
// Header-only, so that the layer, its programs, the simulators and the tests share it.
#pragma once

#include <cerrno>

namespace support {

template <typename Call> auto RetryOnEintr(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR)
        result = call();
    return result;
}

} // namespace support
