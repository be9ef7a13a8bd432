// The daemon's client connections and the worker threads that serve them.
//
// Every connection sits in one epoll set, armed for one event at a time; a bounded pool of
// worker threads waits on the set, and the thread that takes a connection's event serves its
// request there and then (the driver call included) and arms the connection again, so the
// requests of one connection run in order, one at a time. A driver call may block (a host
// serial read without time-outs, an open that waits for the device's owner): whenever the
// last waiting thread takes an event, another thread starts, up to kMaxWorkers, so blocked
// calls never hold up the other connections below that cap. Threads beyond the base count
// leave after kSpareIdleMs without work.
#pragma once

#include <sys/types.h>

namespace devmgr {

constexpr int kMaxWorkers = 256;
constexpr int kSpareIdleMs = 5000;

// Makes the epoll set and starts the base threads (the number of processors, 2 to 16).
// False, logged, when it cannot. Call once, with the signals already blocked.
bool StartWorkers();
// Serves the accepted connection fd of the process peer until it ends, then closes it.
// False when the daemon is ending or the connection could not join the set (fd closed).
bool StartConnection(int fd, pid_t peer);
// Ends every connection (their handles are closed as when the client goes away: a call
// under way finishes first) and waits, at most about timeoutMs, until they have ended.
void EndAllConnections(int timeoutMs);
// Readable when worker threads have left; ReapWorkers then joins them and unmaps their
// stacks. Called by the main loop only.
int ReapRequestFd();
void ReapWorkers();

} // namespace devmgr
