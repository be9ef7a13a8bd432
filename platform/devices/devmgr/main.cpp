// devmgr: the device manager of one device root.
// Usage: devmgr [--root HOSTPATH] [--log FILE] [--group NAME]
//
// Listens on devmgr.sock of the root's run folder (mode 0700; peers of another uid are
// refused; with --group the folder is 0750 and the socket 0660 of that group, and members of
// the group get read-only connections), or
// serves that socket when systemd passes it (socket activation) and reports its readiness,
// activates the built-in drivers, serves its connections on a bounded pool of worker
// threads, and ends on a stop request, on SIGTERM or SIGINT (deactivating its devices, the last activated first),
// or by itself when its device root disappears.
#include "devices/devmgr/bridge_host.h"
#include "devices/devmgr/connection.h"
#include "devices/devmgr/device_table.h"
#include "devices/devmgr/log.h"
#include "devices/devmgr/owners.h"
#include "devices/devmgr/store_check.h"
#include "devices/devmgr/worker_pool.h"

#include "cmdline/command_line.h"
#include "support/accept_guard.h"

#include <platform/files.h>

#include <systemd/sd-daemon.h>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

using namespace devmgr;

namespace {

constexpr int kRootCheckMs = 500;
// With a watch on the root and the run folder their removal wakes the loop at once; the
// identity check then runs this often only for what a watch cannot see (a folder above the
// root renamed), so an idle daemon sleeps.
constexpr int kWatchedRootCheckMs = 5000;

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
};

bool IdentityOf(const std::string &path, Identity *identity) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return true;
}

bool Same(const std::string &path, const Identity &expected) {
    Identity now;
    return IdentityOf(path, &now) && now.device == expected.device && now.inode == expected.inode;
}

// A watch that turns readable when the root or the run folder goes, or an entry of the run
// folder (the socket) is removed, renamed or made; -1 when none can be had.
int WatchRoot(const std::string &root, const std::string &run) {
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    const uint32_t self = IN_DELETE_SELF | IN_MOVE_SELF;
    if (inotify_add_watch(fd, root.c_str(), self) < 0 ||
        inotify_add_watch(fd, run.c_str(),
                          self | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void DrainWatch(int fd) {
    alignas(inotify_event) char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

// The group whose members get read-only connections (--group), or none.
bool groupAccess = false;
gid_t accessGroup = 0;

// The run folder: created 0700 (0750 of the access group), refused when it is not a folder
// of ours.
bool PrepareRunFolder(const std::string &run) {
    const mode_t mode = groupAccess ? 0750 : 0700;
    mkdir(run.c_str(), mode);
    struct stat st;
    if (lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        LogError("%s is not a folder of this user", run.c_str());
        return false;
    }
    if (groupAccess && st.st_gid != accessGroup &&
        chown(run.c_str(), uid_t(-1), accessGroup) != 0) {
        LogError("cannot give %s to group %d: %s", run.c_str(), int(accessGroup), strerror(errno));
        return false;
    }
    if ((st.st_mode & 0777) != mode && chmod(run.c_str(), mode) != 0) {
        LogError("cannot restrict %s", run.c_str());
        return false;
    }
    return true;
}

// Whether the peer of a connection is in the access group, by its groups when it connected.
bool PeerInAccessGroup(int fd, const ucred &peer) {
    if (!groupAccess)
        return false;
    if (peer.gid == accessGroup)
        return true;
    gid_t groups[256];
    socklen_t size = sizeof groups;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &size) != 0)
        return false;
    for (size_t i = 0; i < size / sizeof(gid_t); ++i)
        if (groups[i] == accessGroup)
            return true;
    return false;
}

int Listen(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        LogError("socket path too long: %s", path.c_str());
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), groupAccess ? 0660 : 0600) != 0 ||
        (groupAccess && chown(path.c_str(), uid_t(-1), accessGroup) != 0) || listen(fd, 128) != 0) {
        LogError("cannot listen on %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void Accept(support::AcceptGuard &guard, int listener) {
    int fd = guard.Accept(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        close(fd);
        return;
    }
    const bool member = peer.uid != geteuid() && PeerInAccessGroup(fd, peer);
    if (peer.uid != geteuid() && !member) {
        LogWarning("refused a client of uid %d (pid %d)", int(peer.uid), int(peer.pid));
        close(fd);
        return;
    }
    StartConnection(fd, peer.pid, member);
}

const char kHelp[] =
    "usage: devmgr [--root HOSTPATH] [--log FILE] [--group NAME]\n"
    "The device manager of one device root (normally started by the first program that\n"
    "needs it, or by systemd through its socket).\n"
    "  --root HOSTPATH    the device root (default: $ORBIMUX_DEVICE_ROOT)\n"
    "  --log FILE         append time-stamped log lines to FILE, moved to FILE.1 at 1 MB\n"
    "                     (default: standard error; the journal under "
    "systemd)\n"
    "  --group NAME       members of group NAME may open the virtual ports, read them and\n"
    "                     list the devices (run folder 0750, socket 0660 of that "
    "group)\n" CMDLINE_COMMON_HELP;

// The listening socket systemd passed (socket activation), -1 when there is none, -2 when
// what was passed is not this root's socket (reported).
int ActivatedListener(const std::string &socketPath) {
    int count = sd_listen_fds(1);
    if (count <= 0)
        return -1;
    if (count > 1) {
        LogError("systemd passed %d sockets; only one, %s, is served", count, socketPath.c_str());
        return -2;
    }
    int fd = SD_LISTEN_FDS_START;
    if (sd_is_socket_unix(fd, SOCK_SEQPACKET, 1, socketPath.c_str(), 0) <= 0) {
        LogError("the socket systemd passed is not a listening %s (ListenSequentialPacket=)",
                 socketPath.c_str());
        return -2;
    }
    return fd;
}

// The pid written in a pid file, 0 when there is none.
long PidIn(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

} // namespace

int main(int argc, char **argv) {
    cmdline::Parsed parsed;
    int parse = cmdline::Parse({"devmgr", kHelp},
                               {{"root", cmdline::Arg::kRequired},
                                {"log", cmdline::Arg::kRequired},
                                {"group", cmdline::Arg::kRequired}},
                               argc - 1, argv + 1, &parsed);
    if (parse != cmdline::kRun)
        return parse;
    if (!parsed.operands.empty())
        return cmdline::UsageError("devmgr", "unexpected argument '" + parsed.operands[0] + "'");
    std::string logPath;
    for (const cmdline::Option &o : parsed.options) {
        if (o.value.empty())
            return cmdline::UsageError("devmgr", "--" + o.name + " needs a path");
        if (o.name == "root") {
            setenv("ORBIMUX_DEVICE_ROOT", o.value.c_str(), 1);
        } else if (o.name == "group") {
            struct group *entry = getgrnam(o.value.c_str());
            if (!entry)
                return cmdline::UsageError("devmgr", "no group named '" + o.value + "'");
            groupAccess = true;
            accessGroup = entry->gr_gid;
        } else {
            logPath = o.value;
        }
    }
    // A daemon that a program of the service starts on demand shares the folder as the
    // service's own would (the units set ORBIMUX_ACCESS_GROUP too).
    if (!groupAccess) {
        const char *named = std::getenv("ORBIMUX_ACCESS_GROUP");
        if (named && *named) {
            struct group *entry = getgrnam(named);
            if (!entry) {
                LogError("ORBIMUX_ACCESS_GROUP names no group: %s", named);
                return 1;
            }
            groupAccess = true;
            accessGroup = entry->gr_gid;
        }
    }
    std::string logError;
    if (!logPath.empty() && !LogToFile(logPath, kLogCapBytes, &logError)) {
        LogError("cannot write its log %s: not started", logError.c_str());
        return 1;
    }
    mallopt(M_ARENA_MAX, 2); // one arena per thread would grow the daemon with its clients
    mallopt(M_MMAP_THRESHOLD, 32 * 1024); // worker buffers go straight back when freed
    signal(SIGPIPE, SIG_IGN);
    // Every open handle is a connection, and every client of a bridge a socket, so the
    // daemon may hold more descriptors than the default soft limit allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }

    const std::string root = PlatformDeviceRoot();
    if (root.empty() || root[0] != '/') {
        LogError("the device root must be an absolute path: %s", root.c_str());
        return 1;
    }
    (void)!chdir("/"); // hold no folder of the caller's
    const std::string run = PlatformRunFolder();
    const std::string socketPath = run + "/devmgr.sock";
    if (!PrepareRunFolder(run))
        return 1;

    // One daemon per root: the pid file stays locked for the daemon's life.
    // A daemon that was killed lets go of it only when its last thread has ended, which
    // may be a moment after its pid already looks dead: wait for that, within bounds.
    int pidFd = open((run + "/devmgr.pid").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    bool locked = false;
    for (int waited = 0; pidFd >= 0 && waited <= 5000 && !locked; waited += 10) {
        locked = flock(pidFd, LOCK_EX | LOCK_NB) == 0;
        if (!locked)
            usleep(10000);
    }
    if (!locked) {
        long other = pidFd >= 0 ? PidIn(pidFd) : 0;
        if (other > 0)
            LogError("already running for %s (pid %ld): not started", root.c_str(), other);
        else
            LogError("already running for %s: not started", root.c_str());
        return 1;
    }
    if (ftruncate(pidFd, 0) == 0) {
        std::string pid = std::to_string(getpid()) + "\n";
        (void)!write(pidFd, pid.data(), pid.size());
    }

    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        signal(sig, SIG_DFL); // an ignored signal would never reach the signalfd
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // threads started later inherit the mask
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

    // Started through systemd's socket, the daemon serves that one and leaves its file to
    // systemd, which keeps listening when the daemon ends.
    int listener = ActivatedListener(socketPath);
    const bool activated = listener >= 0;
    if (listener == -1)
        listener = Listen(socketPath);
    if (listener < 0)
        return 1;
    Identity rootIdentity, socketIdentity;
    IdentityOf(root, &rootIdentity);
    IdentityOf(socketPath, &socketIdentity);
    const int rootWatch = WatchRoot(root, run);
    const int rootCheckMs = rootWatch >= 0 ? kWatchedRootCheckMs : kRootCheckMs;

    CheckStoreAtStart(root); // before the daemon's first registry call
    ResetActiveKeys();
    SyncBuiltIn();
    StartBridges();
    if (!StartWorkers())
        return 1;
    Log("serving %s (pid %d)%s; at most %llu descriptors", root.c_str(), int(getpid()),
        activated ? " on the socket systemd passed" : "", (unsigned long long)limit.rlim_cur);
    sd_notifyf(0, "READY=1\nSTATUS=serving %s", root.c_str()); // nothing without NOTIFY_SOCKET

    // At the descriptor limit new clients are refused, once each, and the ones there are
    // go on being served.
    support::AcceptGuard acceptGuard(
        [](const std::string &line) { LogWarning("%s", line.c_str()); });
    bool rootGone = false;
    const char *reason = "stop request";
    for (;;) {
        const int backoff = acceptGuard.BackoffMs();
        const int workersDue = WorkersDueMs();
        pollfd fds[6] = {{backoff ? -1 : listener, POLLIN, 0},
                         {signalFd, POLLIN, 0},
                         {StopRequestFd(), POLLIN, 0},
                         {WorkersFd(), POLLIN, 0},
                         {OwnersFd(), POLLIN, 0},
                         {rootWatch, POLLIN, 0}};
        int timeout = backoff ? std::min(backoff, rootCheckMs) : rootCheckMs;
        if (workersDue >= 0)
            timeout = std::min(timeout, workersDue);
        int ready = poll(fds, 6, timeout);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            Accept(acceptGuard, listener);
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            (void)!read(signalFd, &info, sizeof info);
            reason = "signal";
            break;
        }
        if (fds[2].revents & POLLIN)
            break;
        if ((fds[3].revents & POLLIN) || (workersDue >= 0 && WorkersDueMs() == 0))
            TendWorkers();
        if (fds[4].revents & POLLIN)
            ReapEndedOwners();
        if (fds[5].revents & POLLIN)
            DrainWatch(rootWatch);
        if (!Same(root, rootIdentity) || !Same(socketPath, socketIdentity)) {
            rootGone = !Same(root, rootIdentity);
            reason = rootGone ? "device root removed" : "socket removed";
            break;
        }
    }

    Log("stopping (%s)", reason);
    sd_notify(0, "STOPPING=1");
    close(listener);
    StopBridges();
    if (!activated && !rootGone && Same(socketPath, socketIdentity))
        unlink(socketPath.c_str());
    WakeAllDevices();
    EndAllConnections(3000);
    DeactivateAll(!rootGone);
    Log("stopped");
    fflush(stderr);
    _exit(0); // worker threads stuck in a driver call must not meet static destructors
}
