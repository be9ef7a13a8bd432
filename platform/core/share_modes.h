// Share modes between all handles of all processes, kept as open-file-description locks on
// marker bytes far past the end of the file itself (see share_modes.cpp).
#pragma once

#include <platform/types.h>

namespace platform {

// Records an open with the given access and share mode on lockFd (a readable descriptor of
// the file; the record lasts as long as that open file description). Returns 0, or
// ERROR_SHARING_VIOLATION when the open conflicts with one already recorded, in which case
// nothing was recorded. An open with neither read nor write access is never checked.
DWORD RecordShareMode(int lockFd, bool read, bool write, DWORD shareMode);

// Runs `action` (returning a last-error value) only if no open of the file (fd) refuses to
// share deletion; otherwise returns ERROR_SHARING_VIOLATION. No new open is recorded
// while the action runs.
DWORD WithDeleteAllowed(int fd, DWORD (*action)(void *context), void *context);

} // namespace platform
