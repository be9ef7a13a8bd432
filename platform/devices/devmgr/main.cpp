// devmgr: the device manager of one device root. Usage: devmgr [--root HOSTPATH]
//
// Listens on <root>/run/devmgr.sock (folder mode 0700; peers of another uid are refused),
// activates the built-in drivers, serves each connection on its own thread, and ends on a
// stop request, on SIGTERM or SIGINT (deactivating its devices, the last activated first),
// or by itself when its device root disappears.
#include "devices/devmgr/bridge_host.h"
#include "devices/devmgr/connection.h"
#include "devices/devmgr/device_table.h"
#include "devices/devmgr/log.h"
#include "devices/devmgr/owners.h"

#include <platform/files.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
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
#include <string>

using namespace devmgr;

namespace {

constexpr int kRootCheckMs = 500;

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

// The run folder: created 0700, refused when it is not a folder of ours.
bool PrepareRunFolder(const std::string &run) {
    mkdir(run.c_str(), 0700);
    struct stat st;
    if (lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        Log("%s is not a folder of this user", run.c_str());
        return false;
    }
    if ((st.st_mode & 0777) != 0700 && chmod(run.c_str(), 0700) != 0) {
        Log("cannot restrict %s", run.c_str());
        return false;
    }
    return true;
}

int Listen(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        Log("socket path too long: %s", path.c_str());
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 128) != 0) {
        Log("cannot listen on %s: %s", path.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

void Accept(int listener) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        Log("refused a client of uid %d (pid %d)", int(peer.uid), int(peer.pid));
        close(fd);
        return;
    }
    StartConnection(fd, peer.pid);
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
            setenv("ORBIMUX_DEVICE_ROOT", argv[++i], 1);
        } else {
            fprintf(stderr, "usage: devmgr [--root HOSTPATH]\n");
            return 2;
        }
    }
    mallopt(M_ARENA_MAX, 2); // one arena per thread would grow the daemon with its clients
    mallopt(M_MMAP_THRESHOLD, 32 * 1024); // connection buffers go straight back when freed
    signal(SIGPIPE, SIG_IGN);
    // Every open handle is a connection, and every client of a bridge a socket, so the
    // daemon may hold more descriptors than the default soft limit allows.
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    const std::string root = PlatformDeviceRoot();
    if (root.empty() || root[0] != '/') {
        Log("the device root must be an absolute path: %s", root.c_str());
        return 1;
    }
    (void)!chdir("/"); // hold no folder of the caller's
    const std::string run = root + "/run";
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
        Log("already running for %s", root.c_str());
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

    int listener = Listen(socketPath);
    if (listener < 0)
        return 1;
    Identity rootIdentity, socketIdentity;
    IdentityOf(root, &rootIdentity);
    IdentityOf(socketPath, &socketIdentity);

    ResetActiveKeys();
    SyncBuiltIn();
    StartBridges();
    Log("serving %s (pid %d)", root.c_str(), int(getpid()));

    bool rootGone = false;
    const char *reason = "stop request";
    for (;;) {
        pollfd fds[5] = {{listener, POLLIN, 0}, {signalFd, POLLIN, 0},
                         {StopRequestFd(), POLLIN, 0}, {ReapRequestFd(), POLLIN, 0},
                         {OwnersFd(), POLLIN, 0}};
        int ready = poll(fds, 5, kRootCheckMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            Accept(listener);
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info;
            (void)!read(signalFd, &info, sizeof info);
            reason = "signal";
            break;
        }
        if (fds[2].revents & POLLIN)
            break;
        if (fds[3].revents & POLLIN)
            ReapConnections();
        if (fds[4].revents & POLLIN)
            ReapEndedOwners();
        if (!Same(root, rootIdentity) || !Same(socketPath, socketIdentity)) {
            rootGone = !Same(root, rootIdentity);
            reason = rootGone ? "device root removed" : "socket removed";
            break;
        }
    }

    Log("stopping (%s)", reason);
    close(listener);
    StopBridges();
    if (!rootGone && Same(socketPath, socketIdentity))
        unlink(socketPath.c_str());
    WakeAllDevices();
    EndAllConnections(3000);
    DeactivateAll(!rootGone);
    Log("stopped");
    fflush(stderr);
    _exit(0); // connection threads stuck in a driver call must not meet static destructors
}
