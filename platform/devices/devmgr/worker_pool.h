// The daemon's client connections and the worker threads that serve them.
//
// Connections are spread over a few epoll sets (one per processor), registered
// edge-triggered, so that a request costs one epoll_wait and no arming again; every set has
// worker threads of its own waiting on it, and the thread that takes a connection's event
// serves its request there and then (the driver call included). Only one thread at a time
// serves a connection (an event that comes while one does is served by that thread), so the
// requests of one connection run in order, one at a time. A
// driver call may block (a host serial read without time-outs, a WaitCommEvent, an open that
// waits for the device's owner): when a set has had no waiting thread and none of its
// threads has come back to wait for kGrowAfterMs, another thread starts for that set, up to
// kMaxWorkers in all, so blocked calls hold up the other connections of their set for no
// more than that below the cap; beyond it, requests wait for a thread to come free. Threads
// beyond a set's two leave after kSpareIdleMs without work.
#pragma once

#include <sys/types.h>

namespace devmgr {

constexpr int kMaxWorkers = 256;
constexpr int kSpareIdleMs = 5000;
constexpr int kGrowAfterMs = 5;

// Makes the epoll sets (one per processor, 2 to 16) and starts two threads on each. False,
// logged, when it cannot. Call once, with the signals already blocked.
bool StartWorkers();
// Serves the accepted connection fd of the process peer until it ends, then closes it; a
// read-only connection is one of a member of the access group (Connection). False when the
// daemon is ending or the connection could not join the set (fd closed).
bool StartConnection(int fd, pid_t peer, bool readOnly = false);
// Ends every connection (their handles are closed as when the client goes away: a call
// under way finishes first) and waits, at most about timeoutMs, until they have ended.
void EndAllConnections(int timeoutMs);
// Readable when a set has no waiting thread, when threads have left or when many
// connections have ended; TendWorkers then watches the set (and starts a thread for it if it
// is still stuck when WorkersDueMs comes to 0), joins the threads that left (unmapping their
// stacks) and gives freed memory back. WorkersDueMs: -1 when no set is watched. Main loop
// only.
int WorkersFd();
int WorkersDueMs();
void TendWorkers();

} // namespace devmgr
