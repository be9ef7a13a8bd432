// The TCP bridge's fan-out loop.
//
// What it is up against. The driver keeps one 2048-byte ring and one read position per
// handle; a reader that falls 2048 bytes behind silently loses a multiple of 2048 bytes. So
// every client must have its own handle, read often enough, and no client may hold the
// others up: a TCP client that stops reading (or a half-open connection whose peer is gone)
// fills its socket buffer, and a blocking send would stall every other client and let their
// handles overrun. Reads on the port never wait, so outside the daemon the bridge has to
// poll; one round trip per client per tick would cost 200 round trips every few
// milliseconds for 200 idle clients. Clients may send anything at any time.
//
// Policy. Sockets are non-blocking. A send that does not take all the bytes means the
// client's buffer is full: the client is dropped at once (its handle closed), never waited
// for. Clients are kept oldest first: every handle opened later sees a subset of the bytes
// the oldest one sees, so outside the daemon only the oldest handle is read on each tick and
// the others only when it had bytes (or when a client wrote, since a bridged handle may be
// the writer). Woken by the daemon after each write, every handle is read. Bytes from a client
// go to its handle as they come; its end of stream or an error drops it.
//
// A handle that fails means the device went away (its activating program ended, the device
// manager died). The client keeps its connection without a handle; the follower tries the
// port again at its pace and every waiting client gets a new handle when it is back, so a
// program reading over TCP never has to reconnect. What a waiting client sends is dropped.
#include "bridges/tcp_bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bridges {

namespace {

constexpr size_t kBufferSize = 4096;   // more than the ring can hold for one handle
constexpr int kSendBuffer = 64 * 1024; // what a client may fall behind before it is dropped
constexpr int kAcceptsPerRound = 64;

std::string PeerText(const sockaddr_storage &peer) {
    char host[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (peer.ss_family == AF_INET) {
        auto *v4 = reinterpret_cast<const sockaddr_in *>(&peer);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return std::string(host) + ":" + std::to_string(port);
    }
    auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

} // namespace

struct TcpBridge::Client {
    int fd = -1;
    std::string peer;
    std::unique_ptr<BridgePort> port;
    bool dead = false;
    bool wrote = false; // sent bytes that went to its handle this round
};

TcpBridge::TcpBridge(PortOpener *opener, BridgeLog log, PortFollower::Report onPortState)
    : log_(std::move(log)),
      follower_(opener,
                [this, onPortState](bool present, const std::string &why) {
                    log_(present ? "the port is back: clients get the stream again"
                                 : "the port is missing (" + why +
                                       "); clients stay connected and wait for it");
                    if (onPortState)
                        onPortState(present, why);
                }),
      buffer_(new char[kBufferSize]) {}

TcpBridge::~TcpBridge() {
    for (auto &client : clients_)
        close(client->fd);
    clients_.clear();
    if (listener_ >= 0)
        close(listener_);
}

bool TcpBridge::Listen(const ListenAddress &address, std::string *error) {
    if (listener_ >= 0)
        close(listener_);
    listener_ = ListenOn(address, error);
    return listener_ >= 0;
}

uint16_t TcpBridge::Port() const { return listener_ >= 0 ? BoundPort(listener_) : 0; }

void TcpBridge::Accept() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                log_(std::string("accept: ") + strerror(errno));
            return;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        client->peer = PeerText(peer);
        // While the port is missing a new client waits with the others.
        if (!follower_.Missing())
            client->port = follower_.Open();
        int one = 1, size = kSendBuffer;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        // A peer that vanished without a word (a half-open connection) would hold its handle,
        // and so the port's client count, for hours: probes after 30 s of silence, and sent
        // bytes left unacknowledged for 60 s, end the connection instead.
        int idle = 30, interval = 10, probes = 3, unacknowledgedMs = 60000;
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
        setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledgedMs, sizeof unacknowledgedMs);
        log_(client->peer + (client->port ? ": connected" : ": connected, waiting for the port"));
        clients_.push_back(std::move(client));
    }
}

void TcpBridge::Drop(Client &client, const std::string &why) {
    if (client.dead)
        return;
    client.dead = true;
    log_(client.peer + ": " + why);
}

void TcpBridge::PortLost(Client &client) {
    client.port.reset();
    follower_.Lost();
}

bool TcpBridge::AnyWaiting() const {
    for (const auto &client : clients_)
        if (!client->dead && !client->port)
            return true;
    return false;
}

// New handles for the waiting clients, oldest first, once the port may be back.
void TcpBridge::Reopen() {
    if (!follower_.Due())
        return;
    for (auto &client : clients_) {
        if (client->dead || client->port)
            continue;
        client->port = follower_.Open();
        if (!client->port)
            return;
    }
}

void TcpBridge::TakeInput(Client &client) {
    ssize_t n = recv(client.fd, buffer_.get(), kBufferSize, MSG_DONTWAIT);
    if (n > 0) {
        if (client.port && !client.port->Write(buffer_.get(), size_t(n)))
            PortLost(client);
        client.wrote = client.port != nullptr;
    } else if (n == 0) {
        Drop(client, "disconnected");
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Drop(client, std::string("disconnected: ") + strerror(errno));
    }
}

void TcpBridge::Deliver(Client &client, const char *bytes, size_t count) {
    ssize_t sent = send(client.fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == ssize_t(count))
        return;
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        Drop(client, "dropped, it stopped reading");
    else
        Drop(client, std::string("disconnected: ") + strerror(errno));
}

// Moves what waits on the client's handle to its socket; true when there were bytes.
bool TcpBridge::Pump(Client &client) {
    bool any = false;
    while (client.port) {
        long got = client.port->Read(buffer_.get(), kBufferSize);
        if (got < 0) {
            PortLost(client);
            return any;
        }
        if (got == 0)
            return any;
        any = true;
        Deliver(client, buffer_.get(), size_t(got));
        if (client.dead || size_t(got) < kBufferSize)
            return any;
    }
    return any;
}

void TcpBridge::Run(int stopFd, const Wakeup &wakeup) {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({stopFd, POLLIN, 0});
        fds.push_back({listener_, POLLIN, 0});
        fds.push_back({wakeup.wakeFd, POLLIN, 0}); // ignored by poll when -1
        for (auto &client : clients_)
            fds.push_back({client->fd, POLLIN, 0});
        int timeout = wakeup.wakeFd >= 0 ? -1 : wakeup.pollMs;
        if (AnyWaiting()) {
            int due = follower_.MsUntilDue();
            if (due >= 0 && (timeout < 0 || due < timeout))
                timeout = due;
        }
        int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            log_(std::string("poll: ") + strerror(errno));
            break;
        }
        if (fds[0].revents)
            break;

        bool readAll = false;
        if (wakeup.wakeFd >= 0 && (fds[2].revents & POLLIN)) {
            uint64_t count;
            (void)!read(wakeup.wakeFd, &count, sizeof count);
            readAll = true;
        }
        // Input of the clients present before this round's accepts.
        for (size_t i = 0; i < clients_.size(); ++i) {
            Client &client = *clients_[i];
            client.wrote = false;
            if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR))
                TakeInput(client);
            readAll = readAll || client.wrote;
        }
        if (fds[1].revents & POLLIN)
            Accept();
        if (AnyWaiting()) {
            Reopen();
            readAll = true;
        }

        Client *probed = nullptr;
        if (wakeup.wakeFd < 0 && !readAll) {
            for (auto &client : clients_) {
                if (client->dead || !client->port)
                    continue;
                probed = client.get();
                readAll = Pump(*client); // the oldest live handle stands for all
                break;
            }
        }
        if (readAll) {
            for (auto &client : clients_)
                if (!client->dead && client.get() != probed)
                    Pump(*client);
        }

        for (auto &client : clients_)
            if (client->dead)
                close(client->fd);
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                      [](const auto &client) { return client->dead; }),
                       clients_.end());
    }
    for (auto &client : clients_)
        close(client->fd);
    clients_.clear();
}

} // namespace bridges
