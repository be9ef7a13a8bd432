// Serving one client connection of the daemon on its own thread.
#pragma once

#include <sys/types.h>

namespace devmgr {

// Starts a thread (small stack) that serves the accepted connection fd of the process peer
// until it ends, then closes it. False when no thread could be started (fd is then closed).
bool StartConnection(int fd, pid_t peer);
// Ends every connection (their handles are closed as when the client goes away) and waits,
// at most about timeoutMs, until their threads have finished.
void EndAllConnections(int timeoutMs);
// Set by a kOpStop request; the main loop polls this descriptor.
int StopRequestFd();
// Readable when connection threads have ended; ReapConnections then joins them and gives
// their memory back. Called by the main loop only.
int ReapRequestFd();
void ReapConnections();

} // namespace devmgr
