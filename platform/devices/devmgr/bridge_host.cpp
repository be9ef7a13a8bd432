/*
 * Runs the bridges that join a device to TCP clients or to a pseudo-terminal, and keeps the set of
 * them in step with the configuration. Start builds a Running from a config and gives it a thread;
 * Stop signals that thread, joins it and frees the bridge. A bridge reaches its device through a
 * DaemonPort made by its DaemonOpener, while the hook OnWrite tells it of writes to that port.
 * Both lists of bridges are shared between threads under runningLock, and a bridge leaves its list
 * before it is stopped.
 */
#include "devices/devmgr/bridge_host.h"

#include "devices/devmgr/device_table.h"
#include "devices/devmgr/log.h"
#include "support/text.h"

#include "bridges/bridge_config.h"
#include "bridges/pty_bridge.h"
#include "bridges/tcp_bridge.h"

#include "devices/devmgr_protocol.h"

#include <platform/files.h>

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace devmgr {

using support::Folded;
using support::Utf8FromWide;

namespace {

// A handle of the bridge's own on the device, passing the device's gate like a connection.
class DaemonPort : public bridges::BridgePort {
public:
    ~DaemonPort() override { CloseDeviceHandle(&handle_); }
    OpenHandle *Handle() { return &handle_; }

    long Read(void *buffer, size_t size) override {
        long got = -1;
        Device *device = handle_.device.get();
        // The first look at live avoids the gate for a dead handle; the second, inside the gate,
        // is the one that counts, because the device may be deactivated between the two. Each
        // successful Enter needs its Leave.
        if (!device || !handle_.live || !device->gate.Enter())
            return -1;
        if (handle_.live) {
            DWORD n = device->entry.Read(handle_.context, buffer, DWORD(size));
            // MAXDWORD is the driver's failure and becomes -1. A driver that claims more than the
            // buffer holds is cut to it: 600 for a size of 512 gives 512.
            got = n == MAXDWORD ? -1 : long(std::min<size_t>(n, size));
        }
        device->gate.Leave();
        return got;
    }

    bool Write(const void *bytes, size_t count) override {
        bool ok = false;
        Device *device = handle_.device.get();
        if (!device || !handle_.live || !device->gate.Enter())
            return false;
        if (handle_.live) {
            // Only MAXDWORD is a failure here; a smaller count than was asked for still returns
            // true.
            ok = WriteDevice(*device, handle_, bytes, DWORD(count)) != MAXDWORD;
        }
        device->gate.Leave();
        return ok;
    }

    bool CountsWrites() const override {
        return handle_.device && handle_.device->readsFollowWrites;
    }
    // These counters read the device without a null check, so they need a port that opened;
    // CountsWrites does check and can be asked first.
    uint64_t WritesDone() const override { return handle_.device->writesDone.load(); }
    uint64_t WritesBegun() const override { return handle_.device->writesBegun.load(); }
    uint64_t WritesDoneAtOpen() const override { return handle_.writesDoneAtOpen; }
    void CountDropped(uint64_t bytes) override {
        if (handle_.device)
            handle_.device->bridgeDroppedBytes.fetch_add(bytes);
    }

private:
    OpenHandle handle_;
};

// Keeps the port's name rather than a device, so every Open looks the name up afresh and can find
// a device that went away and came back.
class DaemonOpener : public bridges::PortOpener {
public:
    explicit DaemonOpener(std::wstring port) : port_(std::move(port)) {}
    std::unique_ptr<bridges::BridgePort> Open(std::string *error) override {
        auto port = std::make_unique<DaemonPort>();
        DWORD code = 0;
        // Never waits: a device that is still held for its owner's first open is tried again.
        if (!OpenDevice(port_, GENERIC_READ | GENERIC_WRITE, 0, port->Handle(), &code, getpid(),
                        false)) {
            *error = code == ERROR_DEV_NOT_EXIST ? "no such device"
                     : code == ERROR_NOT_READY   ? "not ready"
                                                 : "error " + std::to_string(code);
            return nullptr;
        }
        return port;
    }

private:
    std::wstring port_;
};

// The thread works on this object through a plain pointer, so the thread must be joined before the
// last reference goes; destroying a std::thread that is still joinable ends the process.
struct Running {
    bridges::BridgeConfig config;
    std::wstring folded; // the port's name, for matching writes
    int stopFd = -1;
    int wakeFd = -1;
    // Declared before tcp and pty, which hold a plain pointer to it: members are destroyed in
    // reverse order, so it outlives them.
    std::unique_ptr<DaemonOpener> opener;
    std::unique_ptr<bridges::TcpBridge> tcp;
    std::unique_ptr<bridges::PtyBridge> pty;
    std::thread thread;

    ~Running() {
        if (stopFd >= 0)
            close(stopFd);
        if (wakeFd >= 0)
            close(wakeFd);
    }
};

std::mutex syncLock;    // one sync at a time
std::mutex runningLock; // guards running and connected; never held while a bridge is stopped
std::vector<std::shared_ptr<Running>> running;
// Bridges asked for by a connection, which stop when it ends; none is in the registry.
std::vector<std::pair<uint64_t, std::shared_ptr<Running>>> connected;
// Guarded by runningLock. It is incremented before use, so the first id is 1 and 0 stays free to
// mean no bridge.
uint64_t lastConnectedId = 0;

// On the writing thread: a TCP bridge with few clients sends to them here, saving the hop
// to its own thread; the others are woken.
void OnWrite(const Device &device, const void *, DWORD) {
    std::wstring folded = Folded(device.name);
    uint64_t one = 1;
    auto reach = [&](Running &bridge) {
        // The result can be ignored: a non-blocking eventfd refuses a write only when its counter
        // is full, and then the bridge has a wake-up pending anyway.
        if (bridge.folded == folded && !(bridge.tcp && bridge.tcp->SendDirectly()))
            (void)!write(bridge.wakeFd, &one, sizeof one);
    };
    // Held over the whole walk so that no bridge can leave its list, and have its wakeFd closed,
    // while it is being written to.
    std::lock_guard guard(runningLock);
    for (const auto &bridge : running)
        reach(*bridge);
    for (const auto &[id, bridge] : connected)
        reach(*bridge);
}

// One line for the peer of a connection's bridge.
void SendNotice(int fd, const std::string &line) {
    platform::devmgr::ReplyHeader header{platform::devmgr::kReplyMagic,
                                         platform::devmgr::kStatusNotice, 0, 0, 0};
    // Header and text go out in one sendmsg, so on the connection's SOCK_SEQPACKET socket they
    // arrive as one packet. With MSG_DONTWAIT a notice is lost when the peer's queue is full,
    // rather than holding up the bridge.
    iovec parts[2] = {{&header, sizeof header},
                      {const_cast<char *>(line.data()),
                       std::min<size_t>(line.size(), platform::devmgr::kMaxReasonBytes)}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    (void)!sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// A bridge with an empty name is a connection's: its state goes to *failure, not the
// registry, and the port's comings and goings to noticeFd.
std::shared_ptr<Running> Start(const bridges::BridgeConfig &config, std::string *failure = nullptr,
                               int noticeFd = -1) {
    const bool registered = !config.name.empty();
    const std::string name = registered ? Utf8FromWide(config.name) : "of a connection";
    auto bridge = std::make_shared<Running>();
    bridge->config = config;
    bridge->folded = Folded(config.port);
    bridge->opener = std::make_unique<DaemonOpener>(config.port);
    bridge->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bridge->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The callbacks below capture by value because the bridge keeps them and calls them after
    // Start has returned.
    auto log = [name](const std::string &line) {
        Log("bridge %s: %s", name.c_str(), line.c_str());
    };
    const std::wstring bridgeName = config.name;
    const std::string portText = Utf8FromWide(config.port);
    bridges::PortFollower::Report onPortState = [=](bool present, const std::string &why) {
        if (registered)
            bridges::WriteBridgeState(bridgeName, present ? "running"
                                                          : bridges::kWaitingState + portText +
                                                                " (" + why + ")");
        else if (noticeFd >= 0)
            SendNotice(noticeFd, present ? portText + " is back"
                                         : portText + " is missing (" + why +
                                               "); clients stay connected and wait for it");
    };
    std::string error;
    bridges::Profile profile;
    bridges::DropsReporter::Report profileReport;
    if (registered)
        profileReport = [name = config.name](const bridges::ProfileDrops &drops) {
            bridges::WriteBridgeDrops(name, drops);
        };
    // A config that fails either check takes the empty branch: tcp and pty both stay null and
    // error is set, which the test after the branches turns into a failed start.
    if (!bridges::CheckBridgeConfig(config, &error) ||
        !bridges::ProfileOf(config, &profile, &error)) {
    } else if (config.kind == L"tcp") {
        bridges::ListenAddress address;
        std::string listen =
            config.listen.empty() ? bridges::kDefaultListen : Utf8FromWide(config.listen);
        bridges::DropReport report;
        if (registered)
            report = [name = config.name](uint64_t bytes, uint64_t overruns) {
                // Replaces the state text, for example with "running; fell behind the port 2
                // time(s), 4096 bytes dropped".
                bridges::WriteBridgeState(name, "running; fell behind the port " +
                                                    std::to_string(overruns) + " time(s), " +
                                                    std::to_string(bytes) + " bytes dropped");
            };
        bridge->tcp =
            std::make_unique<bridges::TcpBridge>(bridge->opener.get(), log, onPortState, report);
        bridge->tcp->SetProfile(profile, profileReport);
        if (!bridges::ParseListenAddress(listen, &address, &error) ||
            !bridge->tcp->Listen(address, &error))
            bridge->tcp.reset();
    } else {
        bridge->pty = std::make_unique<bridges::PtyBridge>(bridge->opener.get(), log, onPortState);
        bridge->pty->SetProfile(profile, profileReport);
        if (!bridge->pty->Create(Utf8FromWide(config.link), mode_t(config.mode),
                                 Utf8FromWide(config.group), &error))
            bridge->pty.reset();
    }
    if (bridge->stopFd < 0 || bridge->wakeFd < 0 || (!bridge->tcp && !bridge->pty)) {
        // The other failures fill in error, so an empty one here points to eventfd.
        if (error.empty())
            error = "no event descriptor";
        Log("bridge %s: not started: %s", name.c_str(), error.c_str());
        if (registered)
            bridges::WriteBridgeState(config.name, "failed: " + error);
        if (failure)
            *failure = error;
        // Dropping the only reference closes whichever descriptors were made; no thread has
        // started yet, so there is none to join.
        return nullptr;
    }
    bridges::Wakeup wakeup{bridge->wakeFd, 0};
    // A plain pointer, not a shared_ptr: if the thread held a reference it could be the last one,
    // and would then destroy its own std::thread. Stop's join keeps the pointer valid.
    Running *raw = bridge.get();
    bridge->thread = std::thread([raw, wakeup, registered] {
        // for per-thread CPU figures
        pthread_setname_np(pthread_self(), registered ? "bridge" : "serve bridge");
        if (raw->tcp)
            raw->tcp->Run(raw->stopFd, wakeup);
        else
            raw->pty->Run(raw->stopFd, wakeup);
    });
    const std::string profileText = bridges::ProfileText(profile);
    Log("bridge %s: %s on %s%s%s", name.c_str(), Utf8FromWide(config.port).c_str(),
        config.kind == L"tcp" ? (config.listen.empty() ? bridges::kDefaultListen
                                                       : Utf8FromWide(config.listen).c_str())
                              : Utf8FromWide(config.link).c_str(),
        profileText.empty() ? "" : ", profile ", profileText.c_str());
    if (registered)
        bridges::WriteBridgeState(config.name, "running");
    return bridge;
}

// The caller must have taken the bridge off its list and must not hold runningLock: the thread
// being joined may itself be in a write that reaches OnWrite, which waits for that lock.
void Stop(const std::shared_ptr<Running> &bridge) {
    uint64_t one = 1;
    (void)!write(bridge->stopFd, &one, sizeof one);
    // The bridge objects may go only after the join, since Run is using them until then.
    if (bridge->thread.joinable())
        bridge->thread.join();
    bridge->tcp.reset(); // closes its clients' handles, then its listener
    bridge->pty.reset(); // removes its link
    Log("bridge %s: stopped", bridge->config.name.empty()
                                  ? "of a connection"
                                  : Utf8FromWide(bridge->config.name).c_str());
}

} // namespace

void StartBridges() {
    // Hooked before the first sync, so that bridges started by it can be woken by writes.
    SetWriteHook(OnWrite);
    SyncBridges();
}

int SyncBridges() {
    std::lock_guard sync(syncLock);
    std::vector<bridges::BridgeConfig> configs = bridges::ReadBridgeConfigs();
    std::vector<std::shared_ptr<Running>> stale;
    {
        std::lock_guard guard(runningLock);
        // Whole configs are compared, so a key with any compared setting changed counts as one
        // bridge to stop and another to start, which adds 2 to the result.
        for (const auto &bridge : running)
            if (std::find(configs.begin(), configs.end(), bridge->config) == configs.end())
                stale.push_back(bridge);
        // Erased in a second pass, because erasing inside the loop above would invalidate its
        // iterators.
        for (const auto &bridge : stale)
            running.erase(std::find(running.begin(), running.end(), bridge));
    }
    int changes = 0;
    // All stale bridges stop before any new one starts, so a changed bridge can take over the
    // listen address or link its predecessor held.
    for (const auto &bridge : stale) {
        Stop(bridge);
        ++changes;
    }
    for (const auto &config : configs) {
        bool present = false;
        {
            std::lock_guard guard(runningLock);
            // Looked up afresh for each config, so two equal configs start one bridge.
            for (const auto &bridge : running)
                present = present || bridge->config == config;
        }
        if (present)
            continue;
        // A bridge that fails to start is not recorded or counted, and so is tried again at the
        // next sync. Start runs without runningLock, leaving writers free meanwhile.
        if (auto bridge = Start(config)) {
            std::lock_guard guard(runningLock);
            running.push_back(bridge);
            ++changes;
        }
    }
    return changes;
}

uint64_t StartConnectionBridge(const std::wstring &port, const std::wstring &listen, int noticeFd,
                               std::string *error) {
    // The name stays empty, which is how Start knows the bridge belongs to a connection.
    bridges::BridgeConfig config;
    config.port = port;
    config.kind = L"tcp";
    config.listen = listen;
    std::shared_ptr<Running> bridge = Start(config, error, noticeFd);
    if (!bridge)
        return 0;
    std::lock_guard guard(runningLock);
    connected.emplace_back(++lastConnectedId, bridge);
    return lastConnectedId;
}

void StopConnectionBridge(uint64_t id) {
    std::shared_ptr<Running> bridge;
    {
        // Whoever removes the entry under the lock does the stopping, so this and StopBridges
        // cannot both stop the same bridge.
        std::lock_guard guard(runningLock);
        auto it = std::find_if(connected.begin(), connected.end(),
                               [id](const auto &entry) { return entry.first == id; });
        if (it == connected.end())
            return; // StopBridges has had it
        bridge = it->second;
        connected.erase(it);
    }
    Stop(bridge);
}

void StopBridges() {
    // Keeps a sync from starting bridges while these are being stopped.
    std::lock_guard sync(syncLock);
    std::vector<std::shared_ptr<Running>> all;
    {
        std::lock_guard guard(runningLock);
        // Both lists are emptied under the lock and the bridges stopped after it is released, as
        // Stop requires.
        all.swap(running);
        for (auto &entry : connected)
            all.push_back(std::move(entry.second));
        connected.clear();
    }
    for (const auto &bridge : all)
        Stop(bridge);
}

} // namespace devmgr
