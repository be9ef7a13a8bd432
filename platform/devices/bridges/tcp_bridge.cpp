// The TCP bridge's fan-out loop.
//
// What it is up against. The driver keeps one 64 KiB ring and one read position per handle;
// a reader that falls more than that behind loses the oldest bytes (the driver then goes on
// at the next line start and reports the overrun). Every client counts as
// a client of the port, so each holds a handle of its own. No client may hold the others up:
// a TCP client that stops reading (or a half-open connection whose peer is gone) fills its
// socket buffer, and a blocking send would stall every other client. With a thousand clients
// a read per client per write costs more than the sends. Clients may send anything at any
// time.
//
// Policy. Clients are kept oldest first, and every handle opened later sees a subset of what
// the oldest one sees, so only the oldest client's handle is read, once per wake-up, and
// that one copy is queued once for every client, each with its own place in the queue; when
// the oldest goes, the next takes its handle over (closing its own), so the read position and
// the port's count both stay right. Only whole lines are queued: the tail of a read without
// its line end waits for the rest. During a long round of sends the port is read again every
// few sends, so sending to many clients does not let the ring overtake the bridge. Inside the
// daemon the port tells how many bytes were written since a moment, which bounds how far
// the ring can have run ahead; when the bound reaches the ring's size the bridge may have
// been overtaken, so it drops what it read and what it held, goes on at the next line start,
// and counts the drop (log, port). Outside the daemon nothing tells, and the bridge polls.
// Sockets are non-blocking; a client whose socket is full keeps its place and gets the rest
// when it can take it, and one that falls kMaxBehind behind is dropped, never waited for.
// Who sends: with few clients, the thread that wrote to the port (SendDirectly), unless the
// writes come in bursts, which the bridge's thread sends in fewer sends; with many, a round
// is cut into shards that a few threads send at once from the one queue (SendPool), so the
// latency of a round grows by a fraction of a send per client, not a whole one.
//
// A handle that fails means the device went away (its activating program ended, the device
// manager died). The clients keep their connections without handles; the follower tries the
// port again at its pace and every waiting client gets a new handle when it is back, so a
// program reading over TCP never has to reconnect. What a waiting client sends is dropped. Bytes from a client
// go to its handle as they come; its end of stream or an error drops it.
#include "bridges/tcp_bridge.h"

#include "support/clock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace bridges {

namespace {

constexpr size_t kBufferSize = 4096;   // more than the ring can hold for one handle
constexpr int kSendBuffer = 64 * 1024; // the socket's share of what a client may fall behind
constexpr int kAcceptsPerRound = 64;
constexpr uint64_t kRingBytes = 65536; // the driver's ring: a lag this large may have lost bytes
constexpr size_t kMaxHeld = 4096;      // a tail this long without a line end goes as it is
constexpr int kReportEveryMs = 2000;   // drops are logged and reported at most this often
constexpr uint64_t kMaxBehind = 128 * 1024; // what the bridge keeps for a slow client
constexpr size_t kSendsPerRead = 64;        // sends between two reads of the port in one round

// The threads that send one round to many clients: the cores, up to kMaxSendThreads.
size_t SendThreads() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, TcpBridge::kMaxSendThreads);
}

// The bridge whose thread this is, while it runs.
thread_local const TcpBridge *roundOf = nullptr;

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
    bool wrote = false;       // sent bytes that went to its handle this round
    bool watchingOut = false; // its epoll interest includes room to send
    uint64_t sent = 0;        // position in the bridge's stream up to which it has been sent
};

TcpBridge::TcpBridge(PortOpener *opener, BridgeLog log, PortFollower::Report onPortState,
                     DropReport report)
    : log_(std::move(log)),
      follower_(opener,
                [this, onPortState](bool present, const std::string &why) {
                    log_(present ? "the port is back: clients get the stream again"
                                 : "the port is missing (" + why +
                                       "); clients stay connected and wait for it");
                    if (onPortState)
                        onPortState(present, why);
                }),
      report_(std::move(report)), acceptGuard_(log_), buffer_(new char[kBufferSize]),
      sendPool_(SendThreads(), "bridge send") {}

TcpBridge::~TcpBridge() {
    for (auto &client : clients_)
        close(client->fd);
    clients_.clear();
    if (listener_ >= 0)
        close(listener_);
}

void TcpBridge::SetProfile(const Profile &profile, DropsReporter::Report report) {
    bridges::InstallProfile(profile, std::move(report), &profile_, &profileReporter_);
}

// Moves the profile's lines that are due into the queue, and tells its drops when due.
void TcpBridge::TakeProfiled(int64_t nowMs) {
    if (!profile_)
        return;
    profile_->Release(nowMs);
    lines_.append(profile_->Output());
    profile_->ClearOutput();
    profileReporter_->Check(*profile_, nowMs);
}

// When the profile has lines or drops due: a wake-up time for the loop; -1 for none.
int TcpBridge::ProfileDueMs(int64_t nowMs) const {
    if (!profile_)
        return -1;
    const int paced = profile_->MsUntilDue(nowMs),
              told = profileReporter_->MsUntilDue(*profile_, nowMs);
    return paced < 0 ? told : told < 0 ? paced : std::min(paced, told);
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
        int fd = acceptGuard_.Accept(listener_, reinterpret_cast<sockaddr *>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED && errno != EMFILE)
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
        client->sent = linesBase_ + lines_.size(); // from the next whole line on
        if (epoll_ >= 0)
            Watch(*client, true);
        clients_.push_back(std::move(client));
    }
}

void TcpBridge::Drop(Client &client, const std::string &why) {
    if (client.dead)
        return;
    client.dead = true;
    log_(client.peer + ": " + why);
}

// A handle failed: the device went away, and every handle on it is of no more use.
void TcpBridge::PortLost(Client &) {
    for (auto &client : clients_)
        client->port.reset();
    feed_ = nullptr;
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

// The client whose handle is read: the one that holds the handle read so far (until Reap
// hands it on), else the oldest live one with a handle, whose stream starts anew: what was
// held of the last one is dropped. Handles are all opened afresh after a loss, so the new
// one has nothing that was already sent.
TcpBridge::Client *TcpBridge::Feed() {
    for (auto &client : clients_)
        if (feed_ && client->port.get() == feed_)
            return client.get();
    for (auto &client : clients_) {
        if (client->dead || !client->port)
            continue;
        if (client->port.get() != feed_) {
            feed_ = client->port.get();
            held_.clear();
            if (profile_)
                profile_->Break();
            skipping_ = false;
            synced_ = feed_->CountsWrites();
            syncDone_ = feed_->WritesDoneAtOpen();
        }
        return client.get();
    }
    return nullptr;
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

// Sends the client what it has not had yet of the queue up to end, as much as its socket
// takes; one more than kMaxBehind behind is dropped. Touches that client alone, so the
// shards of a round run on several threads at once.
void TcpBridge::SendTo(Client &client, uint64_t end) {
    ssize_t sent = send(client.fd, lines_.data() + (client.sent - linesBase_),
                        size_t(end - client.sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0)
        client.sent += uint64_t(sent);
    else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        Drop(client, std::string("disconnected: ") + strerror(errno));
    if (!client.dead && end - client.sent > kMaxBehind)
        Drop(client, "dropped, it stopped reading");
}

// Sends every live client what it has not had yet. Up to kShardClients clients are sent to
// by this thread, the port read again every few sends so that a long round does not let the
// ring overtake the bridge; more are cut into shards of about kShardClients, sent by the
// pool's threads and this one together, all from the one queue, which stays as it is until
// every shard is done.
void TcpBridge::SendPending() {
    const uint64_t queued = linesBase_ + lines_.size();
    pending_.clear();
    for (auto &client : clients_)
        if (!client->dead && client->sent < queued)
            pending_.push_back(client.get());
    if (pending_.size() > kShardClients && sendPool_.MaxThreads() > 1) {
        const size_t shards = (pending_.size() + kShardClients - 1) / kShardClients;
        const size_t each = (pending_.size() + shards - 1) / shards;
        sendPool_.Run(shards, [&](size_t shard) {
            const size_t last = std::min(pending_.size(), (shard + 1) * each);
            for (size_t i = shard * each; i < last; ++i)
                SendTo(*pending_[i], queued);
        });
    } else {
        size_t sinceRead = 0;
        for (Client *client : pending_) {
            if (++sinceRead == kSendsPerRead) {
                sinceRead = 0;
                ReadPort();
            }
            SendTo(*client, linesBase_ + lines_.size());
        }
    }
    // Bytes every live client has had are let go.
    uint64_t oldest = linesBase_ + lines_.size();
    for (auto &client : clients_)
        if (!client->dead)
            oldest = std::min(oldest, client->sent);
    const size_t done = size_t(oldest - linesBase_);
    if (done == lines_.size() || done > kMaxBehind) {
        lines_.erase(0, done);
        linesBase_ = oldest;
    }
}

// Queues bytes for every client: as they are, or what the profile makes of them.
void TcpBridge::Queue(const char *bytes, size_t count) {
    if (profile_) {
        const int64_t now = support::MonotonicMs();
        profile_->Take(held_.data(), held_.size(), now);
        profile_->Take(bytes, count, now);
        held_.clear();
        TakeProfiled(now);
        return;
    }
    lines_.append(held_);
    lines_.append(bytes, count);
    held_.clear();
}

// Passes on the whole lines of bytes read from the port, holding back a tail without its
// line end. After a drop, bytes are dropped up to the next line start: past a line end, or
// at a '$' or '!', which only ever begin a sentence.
void TcpBridge::Forward(const char *bytes, size_t count) {
    if (skipping_) {
        size_t skipped = 0;
        while (skipped < count && bytes[skipped] != '$' && bytes[skipped] != '!' &&
               bytes[skipped] != '\n')
            ++skipped;
        if (skipped < count) {
            skipping_ = false;
            if (bytes[skipped] == '\n')
                ++skipped;
        }
        CountDrop(skipped, false);
        bytes += skipped;
        count -= skipped;
    }
    const char *last = static_cast<const char *>(memrchr(bytes, '\n', count));
    if (!last) {
        held_.append(bytes, count);
        if (held_.size() > kMaxHeld) // not a stream of lines
            Queue(nullptr, 0);
        return;
    }
    const size_t whole = size_t(last - bytes) + 1;
    Queue(bytes, whole);
    held_.assign(bytes + whole, count - whole);
}

void TcpBridge::CountDrop(uint64_t bytes, bool overrun) {
    if (bytes == 0 && !overrun)
        return;
    droppedBytes_ += bytes;
    if (overrun)
        ++overruns_;
    if (Client *feed = Feed())
        feed->port->CountDropped(bytes);
    if (reportDueMs_ == 0)
        reportDueMs_ = support::MonotonicMs() + (reportedOverruns_ == 0 ? 0 : kReportEveryMs);
}

void TcpBridge::Report() {
    if (reportDueMs_ == 0 || support::MonotonicMs() < reportDueMs_)
        return;
    reportDueMs_ = 0;
    if (overruns_ == reportedOverruns_ && droppedBytes_ == reportedBytes_)
        return;
    log_("fell behind the port " + std::to_string(overruns_ - reportedOverruns_) +
         " time(s): dropped " + std::to_string(droppedBytes_ - reportedBytes_) +
         " bytes to the next line start (" + std::to_string(droppedBytes_) + " in all)");
    reportedOverruns_ = overruns_;
    reportedBytes_ = droppedBytes_;
    if (report_)
        report_(droppedBytes_, overruns_);
}

// Reads the oldest client's handle until it is drained and passes the bytes on to all.
void TcpBridge::ReadPort() {
    Client *feed = Feed();
    if (!feed)
        return;
    BridgePort &port = *feed->port;
    const bool bounded = port.CountsWrites();
    for (;;) {
        const uint64_t doneBefore = bounded ? port.WritesDone() : 0;
        long got = port.Read(buffer_.get(), kBufferSize);
        if (got < 0) { // the device went: every handle on it has failed
            PortLost(*feed);
            return;
        }
        // Bytes stored since the handle was last drained are at most what was begun since.
        if (bounded && synced_ && port.WritesBegun() - syncDone_ >= kRingBytes) {
            CountDrop(held_.size() + size_t(got), true);
            held_.clear();
            skipping_ = true;
            if (profile_)
                profile_->Break(); // the cycle in progress has lost bytes
        } else if (got > 0) {
            Forward(buffer_.get(), size_t(got));
        }
        if (size_t(got) < kBufferSize) {
            syncDone_ = doneBefore;
            synced_ = bounded;
            return;
        }
    }
}

// Closes the dropped clients. When the one whose handle is read goes, the next live client
// with a handle takes that handle over (and closes its own).
void TcpBridge::Reap() {
    for (size_t i = 0; i < clients_.size(); ++i) {
        if (clients_[i]->port.get() != feed_ || !feed_)
            continue;
        if (clients_[i]->dead)
            for (size_t k = i + 1; k < clients_.size(); ++k)
                if (!clients_[k]->dead && clients_[k]->port) {
                    std::swap(clients_[i]->port, clients_[k]->port);
                    break;
                }
        break;
    }
    for (auto &client : clients_)
        if (client->dead)
            close(client->fd);
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [](const auto &client) { return client->dead; }),
                   clients_.end());
    bool feedKept = false;
    for (const auto &client : clients_)
        feedKept = feedKept || (feed_ && client->port.get() == feed_);
    if (!feedKept)
        feed_ = nullptr;
    if (clients_.empty()) {
        linesBase_ += lines_.size();
        lines_.clear();
    }
}

// Keeps the epoll interest of each client in step with it: its input always, and room in
// its socket while it has bytes waiting. Only changes cost a call.
void TcpBridge::Watch(Client &client, bool added) {
    const bool wantOut = client.sent < linesBase_ + lines_.size();
    if (!added && wantOut == client.watchingOut)
        return;
    epoll_event event{};
    event.events = uint32_t(EPOLLIN) | (wantOut ? uint32_t(EPOLLOUT) : 0u);
    event.data.ptr = &client;
    epoll_ctl(epoll_, added ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, client.fd, &event);
    client.watchingOut = wantOut;
}

// Tags of the bridge's own descriptors in the epoll set; a client's is its address.
namespace {
char stopTag, listenerTag, wakeTag;
}

void TcpBridge::Run(int stopFd, const Wakeup &wakeup) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        log_(std::string("epoll: ") + strerror(errno));
        return;
    }
    auto add = [this](int fd, void *tag) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.ptr = tag;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    };
    add(stopFd, &stopTag);
    add(listener_, &listenerTag);
    if (wakeup.wakeFd >= 0)
        add(wakeup.wakeFd, &wakeTag);
    bool listening = true;
    std::vector<epoll_event> events(64);
    for (bool stop = false; !stop;) {
        std::unique_lock round(roundLock_); // SendDirectly changes the queue and the places
        roundOf = this;
        const int backoff = acceptGuard_.BackoffMs(); // at the descriptor limit
        if ((backoff == 0) != listening) {
            listening = backoff == 0;
            epoll_event event{};
            event.events = listening ? uint32_t(EPOLLIN) : 0u;
            event.data.ptr = &listenerTag;
            epoll_ctl(epoll_, EPOLL_CTL_MOD, listener_, &event);
        }
        for (auto &client : clients_)
            Watch(*client, false);
        int timeout = wakeup.wakeFd >= 0 ? -1 : wakeup.pollMs;
        if (backoff && (timeout < 0 || backoff < timeout))
            timeout = backoff;
        if (AnyWaiting()) {
            int due = follower_.MsUntilDue();
            if (due >= 0 && (timeout < 0 || due < timeout))
                timeout = due;
        }
        if (const int due = ProfileDueMs(support::MonotonicMs());
            due >= 0 && (timeout < 0 || due < timeout))
            timeout = due;
        if (reportDueMs_) {
            int untilReport = int(std::max<int64_t>(0, reportDueMs_ - support::MonotonicMs()));
            if (timeout < 0 || untilReport < timeout)
                timeout = untilReport;
        }
        events.resize(std::max<size_t>(64, clients_.size() + 3));
        round.unlock();
        int ready = epoll_wait(epoll_, events.data(), int(events.size()), timeout);
        round.lock(); // clients are added and removed only on this thread: pointers still hold
        if (ready < 0) {
            if (errno != EINTR) {
                log_(std::string("epoll_wait: ") + strerror(errno));
                break;
            }
            ready = 0;
        }

        bool readPort = wakeup.wakeFd < 0; // polling: every tick
        bool accept = false;
        for (auto &client : clients_)
            client->wrote = false;
        // Input of the clients present before this round's accepts.
        for (int i = 0; i < ready; ++i) {
            void *tag = events[size_t(i)].data.ptr;
            if (tag == &stopTag) {
                stop = true;
            } else if (tag == &listenerTag) {
                accept = true;
            } else if (tag == &wakeTag) {
                uint64_t count;
                (void)!read(wakeup.wakeFd, &count, sizeof count);
                readPort = true;
            } else if (events[size_t(i)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
                Client &client = *static_cast<Client *>(tag);
                TakeInput(client);
                readPort = readPort || client.wrote; // a bridged handle may be the writer
            }
        }
        if (stop)
            break;
        if (readPort)
            ReadPort(); // what arrived before this round's new clients connected
        if (accept)
            Accept();
        if (AnyWaiting())
            Reopen();
        TakeProfiled(support::MonotonicMs());
        if (!lines_.empty())
            SendPending();
        Reap();
        Report();
    }
    std::lock_guard round(roundLock_);
    for (auto &client : clients_)
        close(client->fd);
    clients_.clear();
    close(epoll_);
    epoll_ = -1;
    roundOf = nullptr;
}

bool TcpBridge::SendDirectly() {
    if (roundOf == this)
        return false; // a client's bytes written from the bridge's own round
    // With several clients, writes that come in bursts (a receiver's cycle, written sentence
    // by sentence) are left to the bridge's thread, which sends what came in the meantime in
    // one send per client while the writer goes on, instead of one send per sentence. A write
    // within kBurstGapUs of the one before is in a burst; the first write after a pause is
    // taken as the start of one when the writes before the pause were a burst. With fewer
    // clients, or writes that come one by one, the sends cost less than waking that thread.
    const int64_t now = support::MonotonicUs();
    const bool following = now - lastWriteUs_.exchange(now) < kBurstGapUs;
    const bool burst = following || burstRun_.load();
    burstRun_.store(following);
    std::unique_lock round(roundLock_, std::try_to_lock);
    if (!round.owns_lock() || clients_.size() > kDirectClients ||
        (clients_.size() >= kBurstClients && burst))
        return false;
    ReadPort();
    if (!lines_.empty())
        SendPending();
    // Clients to close, bytes a socket did not take, a drop to report, a port to follow:
    // the bridge's thread.
    bool left =
        !lines_.empty() || reportDueMs_ != 0 || AnyWaiting() ||
        ProfileDueMs(support::MonotonicMs()) >= 0; // paced lines wait for that thread's timer
    for (const auto &client : clients_)
        left = left || client->dead;
    return !left;
}

} // namespace bridges
