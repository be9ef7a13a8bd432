// The daemon's client connections and the worker threads that serve them.
//
// Connections are spread over a few epoll sets (one per processor), each armed for one event
// at a time; every set has worker threads of its own waiting on it, and the thread that takes
// a connection's event serves its request there and then (the driver call included) and arms
// the connection again, so the requests of one connection run in order, one at a time. A
// driver call may block (a host serial read without time-outs, a WaitCommEvent, an open that
// waits for the device's owner): whenever the last waiting thread of a set takes an event,
// another thread starts for that set, up to kMaxWorkers in all, so blocked calls never hold
// up the other connections below that cap; beyond it, requests wait for a thread to come
// free. Threads beyond a set's two leave after kSpareIdleMs without work.
#pragma once

#include <sys/types.h>

namespace devmgr {

constexpr int kMaxWorkers = 256;
constexpr int kSpareIdleMs = 5000;

// Makes the epoll sets (one per processor, 2 to 16) and starts two threads on each. False,
// logged, when it cannot. Call once, with the signals already blocked.
bool StartWorkers();
// Serves the accepted connection fd of the process peer until it ends, then closes it.
// False when the daemon is ending or the connection could not join the set (fd closed).
bool StartConnection(int fd, pid_t peer);
// Ends every connection (their handles are closed as when the client goes away: a call
// under way finishes first) and waits, at most about timeoutMs, until they have ended.
void EndAllConnections(int timeoutMs);
// Readable when a set needs another thread, when threads have left or when many connections
// have ended; TendWorkers then starts the threads, joins the ones that left (unmapping their
// stacks) and gives freed memory back. Main loop only.
int WorkersFd();
void TendWorkers();

} // namespace devmgr
