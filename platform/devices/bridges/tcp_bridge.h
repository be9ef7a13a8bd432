// The TCP bridge: a server on which every accepted connection is its own reader handle on
// the port, so it gets the byte stream from the moment it connected and counts as a client
// of the port for as long as it stays. Bytes a client sends are written to its handle.
// When the port goes away the clients stay connected and get their new handles (and the
// stream) as soon as the port is back.
#pragma once

#include "bridges/bridge_port.h"
#include "bridges/bridge_profile.h"
#include "bridges/listen_address.h"
#include "bridges/port_follower.h"
#include "bridges/send_pool.h"
#include "support/accept_guard.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace bridges {

// Told the bridge's totals after it dropped bytes: bytes dropped, times it fell behind.
using DropReport = std::function<void(uint64_t droppedBytes, uint64_t overruns)>;

class TcpBridge {
public:
    // onPortState, when set, hears when the port goes missing and when it is back (after the
    // log line that says so); report, when set, the totals after each drop.
    TcpBridge(PortOpener *opener, BridgeLog log, PortFollower::Report onPortState = nullptr,
              DropReport report = nullptr);
    ~TcpBridge();
    TcpBridge(const TcpBridge &) = delete;
    TcpBridge &operator=(const TcpBridge &) = delete;

    // The stream this bridge's clients get (before Run); without one, the port's as it is.
    // report, when set, hears what the profile dropped (at most every few seconds).
    void SetProfile(const Profile &profile, DropsReporter::Report report = nullptr);

    // Binds and listens; false with *error (address in use, not an address of this host).
    bool Listen(const ListenAddress &address, std::string *error);
    uint16_t Port() const;
    // Serves until stopFd becomes readable, then closes every client (and its handle).
    void Run(int stopFd, const Wakeup &wakeup);
    // Called by a thread that has just written to the port (any thread): with at most
    // kDirectClients clients and the bridge's thread not busy, reads the port and sends to
    // the clients on the caller's thread, saving the hop to the bridge's thread; from
    // kBurstClients clients on, not for writes that come in bursts (within kBurstGapUs of
    // each other), which that thread sends in fewer sends. False when it did not, or left
    // work for that thread: the caller then wakes it as usual.
    bool SendDirectly();
    static constexpr size_t kDirectClients = 16;
    static constexpr size_t kBurstClients = 8;
    static constexpr int64_t kBurstGapUs = 2000;
    // A round of sends to more clients than kShardClients is cut into shards of about that
    // many, sent by up to kMaxSendThreads threads (no more than the cores) at once.
    static constexpr size_t kShardClients = 32;
    static constexpr size_t kMaxSendThreads = 4;

private:
    struct Client;
    void Accept();
    void TakeInput(Client &client);
    void ReadPort();
    void Forward(const char *bytes, size_t count);
    void Queue(const char *bytes, size_t count);
    void SendPending();
    void SendTo(Client &client, uint64_t end);
    void CountDrop(uint64_t bytes, bool overrun);
    void Report();
    void Reap();
    void Watch(Client &client, bool added);
    void Drop(Client &client, const std::string &why);
    void PortLost(Client &client);
    void Reopen();
    bool AnyWaiting() const;
    Client *Feed();
    void TakeProfiled(int64_t nowMs);
    int ProfileDueMs(int64_t nowMs) const;

    std::mutex roundLock_; // held by whichever thread runs a round of reads and sends
    std::atomic<int64_t> lastWriteUs_{0}; // when SendDirectly was last called
    std::atomic<bool> burstRun_{false};   // that call followed the one before it closely
    BridgeLog log_;
    PortFollower follower_;
    DropReport report_;
    int listener_ = -1;
    int epoll_ = -1;    // while Run runs: the stop and wake descriptors, the listener, the clients
    std::string lines_; // whole lines not yet sent to every client
    uint64_t linesBase_ = 0; // stream position of lines_[0]
    std::string held_;       // read bytes after the last line end, sent with their line end
    bool skipping_ = false;  // dropping up to the next line end
    const BridgePort *feed_ = nullptr; // the handle read, to which the sync state belongs
    bool synced_ = false;              // syncDone_ holds: the port counts its writes
    uint64_t syncDone_ = 0;            // WritesDone before the handle last drained (or opened)
    uint64_t droppedBytes_ = 0, overruns_ = 0;
    uint64_t reportedBytes_ = 0, reportedOverruns_ = 0;
    int64_t reportDueMs_ = 0; // 0: nothing to report
    support::AcceptGuard acceptGuard_;
    std::vector<std::unique_ptr<Client>> clients_; // oldest first
    std::unique_ptr<char[]> buffer_;
    std::vector<Client *> pending_; // this round's clients with something to send
    SendPool sendPool_;
    std::unique_ptr<ProfileStream> profile_; // null: the port's stream as it is
    std::unique_ptr<DropsReporter> profileReporter_;
};

} // namespace bridges
