// Accepting connections at the descriptor limit. When accept fails with EMFILE or ENFILE the
// pending connection stays queued and the listener stays readable, so a poll loop would
// spin on it. The guard keeps one descriptor in reserve: at the limit it gives the reserve up,
// accepts the pending connection and closes it at once (the peer sees its connection end),
// then takes the reserve again. When even that fails the caller leaves the listener out of
// its poll for a short while. Used from one thread at a time.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

namespace support {

class AcceptGuard {
public:
    // log receives one line when an episode at the limit begins (with the number of
    // connections refused so far) and one when the first connection is accepted after it.
    explicit AcceptGuard(std::function<void(const std::string &line)> log);
    ~AcceptGuard();
    AcceptGuard(const AcceptGuard &) = delete;
    AcceptGuard &operator=(const AcceptGuard &) = delete;

    // accept4(listener, peer, length, flags). -1 with errno when no connection was taken,
    // EAGAIN included; a connection refused at the limit also returns -1, errno EMFILE.
    int Accept(int listener, sockaddr *peer, socklen_t *length, int flags);
    // Milliseconds for which the caller should not poll the listener: 0 unless the last
    // refusal could not take a connection off the queue.
    int BackoffMs();
    // Connections refused at the limit since the guard was made.
    uint64_t Refused() const { return refused_; }

private:
    void Reserve();

    std::function<void(const std::string &)> log_;
    int reserve_ = -1;
    bool atLimit_ = false;
    uint64_t refused_ = 0;
    int64_t backoffUntilMs_ = 0;
};

} // namespace support
