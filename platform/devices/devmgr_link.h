// The client's link to the devmgr daemon of the current device root: finding or starting the
// daemon, and the one request/reply primitive that every device call travels through.
#pragma once

#include "devices/devmgr_protocol.h"

#include <platform/types.h>

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform::devmgr {

// Host path of the daemon's socket for the current device root.
std::string SocketPath();

// A connection to the daemon (close-on-exec). With start, a daemon is started when none
// answers: under a lock file, so that clients starting at once make one daemon, and waited
// for up to 10 s. -1 with *error: ERROR_SERVICE_NOT_ACTIVE (none running, start false),
// ERROR_FILE_NOT_FOUND (no devmgr program found), ERROR_FILENAME_EXCED_RANGE (socket path
// too long), ERROR_NOT_READY (it did not come up), ERROR_PATH_NOT_FOUND (at once: the device
// root cannot be reached by this user, so no daemon is started).
// ERROR_NOT_READY comes as soon as a daemon it started has ended without serving.
int Connect(bool start, DWORD *error);

// Gone, or a zombie that nobody has reaped yet.
bool ProcessEnded(pid_t pid);

// One exchange: the request header and up to two payload pieces go out as one packet; the
// reply header comes back with its payload into `into` (at most intoCapacity bytes;
// *intoLength gets the count). False when the link failed or the reply was not a well-formed
// answer; the connection is then of no further use.
struct Exchange {
    RequestHeader request{kRequestMagic, 0, 0, 0, 0, 0, 0, 0};
    const void *first = nullptr;
    size_t firstLength = 0;
    const void *second = nullptr;
    size_t secondLength = 0;
    ReplyHeader reply{};
    void *into = nullptr;
    size_t intoCapacity = 0;
    size_t intoLength = 0;
    // A descriptor that came with the reply (SCM_RIGHTS), owned by the caller; -1 for none.
    int receivedFd = -1;
};
bool Transact(int fd, Exchange *exchange);

// A control request on a connection of its own (starting the daemon when start is set).
// False with the last error set when the daemon could not be reached.
bool ControlCall(bool start, Exchange *exchange);

} // namespace platform::devmgr
