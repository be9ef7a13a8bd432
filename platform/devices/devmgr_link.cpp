// Finding, starting and talking to the devmgr daemon.
#include "devices/devmgr_link.h"
#include "support/eintr.h"

#include <platform/files.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef ORBIMUX_DAEMON_FROM_LIBRARY
#define ORBIMUX_DAEMON_FROM_LIBRARY "orbimux"
#endif

namespace platform::devmgr {

namespace {

// Works on the text alone: "devmgr" gives ".", "/devmgr" gives "/" and "/usr/lib/x.so" gives
// "/usr/lib".
std::string FolderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The regular file test matters because a directory can pass the X_OK check too.
bool IsExecutable(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// devmgr where the installed tree keeps it (lib/orbimux/ beside the library), else the build
// tree's: in the bin folder beside the library's folder (lib/ -> bin/, also for a multiarch
// lib/<triplet>/), next to the program, or beside the library itself.
std::string FindDaemonProgram() {
    std::vector<std::string> candidates;
    Dl_info info;
    char resolved[PATH_MAX];
    if (dladdr(reinterpret_cast<void *>(&SocketPath), &info) && info.dli_fname) {
        std::string library = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
        candidates.push_back(FolderOf(library) + "/" ORBIMUX_DAEMON_FROM_LIBRARY "/devmgr");
        candidates.push_back(FolderOf(FolderOf(library)) + "/bin/devmgr");
        candidates.push_back(FolderOf(library) + "/devmgr");
        candidates.push_back(FolderOf(FolderOf(FolderOf(library))) + "/bin/devmgr");
    }
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0)
        candidates.insert(candidates.begin() + (candidates.empty() ? 0 : 2),
                          FolderOf(std::string(resolved, size_t(n))) + "/devmgr");
    for (const std::string &candidate : candidates)
        if (IsExecutable(candidate))
            return candidate;
    return "";
}

int TryConnect(const std::string &path, DWORD *error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = ERROR_TOO_MANY_OPEN_FILES;
        return -1;
    }
    int result = support::RetryOnEintr(
        [&] { return connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address); });
    if (result != 0) {
        close(fd);
        *error = ERROR_SERVICE_NOT_ACTIVE;
        return -1;
    }
    return fd;
}

void SleepRealMs(int ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    support::RetryOnEintr([&] { return nanosleep(&pause, &pause); });
}

// Starts the daemon detached from this process (its own session, reaped at once), with
// standard input and output on /dev/null and standard error on the caller's terminal; without
// one the daemon logs to <root>/run/devmgr.log itself, so that no pipe of the caller stays
// open behind it.
bool Spawn(const std::string &program, const std::string &root, const std::string &run,
           pid_t *daemon) {
    *daemon = 0;
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int report[2] = {-1, -1}; // the daemon's pid, from the child that forks it
    if (pipe2(report, O_CLOEXEC) != 0)
        report[0] = report[1] = -1;
    const bool terminal = isatty(STDERR_FILENO);
    std::vector<char> programText(program.begin(), program.end());
    programText.push_back('\0');
    char absolute[PATH_MAX];
    std::string fullRoot = realpath(root.c_str(), absolute) ? absolute : root;
    std::vector<char> rootText(fullRoot.begin(), fullRoot.end());
    rootText.push_back('\0');
    std::string log = run + "/devmgr.log";
    std::vector<char> logText(log.begin(), log.end());
    logText.push_back('\0');
    char rootFlag[] = "--root", logFlag[] = "--log";
    char *argv[] = {programText.data(),           rootFlag,       rootText.data(),
                    terminal ? nullptr : logFlag, logText.data(), nullptr};

    pid_t child = fork();
    if (child < 0) {
        if (devnull >= 0)
            close(devnull);
        for (int fd : report)
            if (fd >= 0)
                close(fd);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        pid_t grandchild = fork();
        if (grandchild != 0) {
            if (grandchild > 0 && report[1] >= 0)
                (void)!write(report[1], &grandchild, sizeof grandchild);
            _exit(0);
        }
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            if (!terminal)
                dup2(devnull, STDERR_FILENO);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv);
        _exit(127);
    }
    int status;
    support::RetryOnEintr([&] { return waitpid(child, &status, 0); });
    if (report[1] >= 0) {
        close(report[1]);
        pid_t pid = 0;
        if (read(report[0], &pid, sizeof pid) == ssize_t(sizeof pid))
            *daemon = pid;
        close(report[0]);
    }
    if (devnull >= 0)
        close(devnull);
    return true;
}

} // namespace

bool ProcessEnded(pid_t pid) {
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *stat = fopen(path, "r");
    if (!stat)
        return true;
    char state = 0;
    int scanned = fscanf(stat, "%*d (%*[^)]) %c", &state);
    fclose(stat);
    return scanned == 1 && (state == 'Z' || state == 'X');
}

std::string SocketPath() { return std::string(PlatformRunFolder()) + "/devmgr.sock"; }

int Connect(bool start, DWORD *error) {
    const std::string root = PlatformDeviceRoot();
    const std::string run = PlatformRunFolder();
    const std::string path = run + "/devmgr.sock";
    int fd = TryConnect(path, error);
    if (fd >= 0 || !start || *error == ERROR_FILENAME_EXCED_RANGE)
        return fd;

    // A root this user cannot reach (another user's folder, a path through a file) fails at
    // once: a daemon started for it could not serve it either, and waiting for one would
    // hold the caller for nothing.
    if (access(root.c_str(), R_OK | W_OK | X_OK) != 0 ||
        (mkdir(run.c_str(), 0700) != 0 && errno != EEXIST)) {
        *error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    int lock = open((run + "/devmgr.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 && (errno == EACCES || errno == EPERM || errno == ENOTDIR || errno == EROFS)) {
        *error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    if (lock >= 0)
        support::RetryOnEintr([&] { return flock(lock, LOCK_EX); });
    fd = TryConnect(path, error);
    if (fd < 0) {
        std::string program = FindDaemonProgram();
        if (program.empty()) {
            *error = ERROR_FILE_NOT_FOUND;
        } else if (pid_t daemon = 0; Spawn(program, root, run, &daemon)) {
            // A daemon that ended without serving (it could not prepare its folder, another
            // one holds the root) is not waited for to the end.
            for (int waited = 0; fd < 0 && waited < 10000; waited += 5) {
                SleepRealMs(5);
                fd = TryConnect(path, error);
                if (fd < 0 && daemon > 0 && ProcessEnded(daemon)) {
                    fd = TryConnect(path, error); // it may have served, then ended
                    break;
                }
            }
            if (fd < 0)
                *error = ERROR_NOT_READY;
        } else {
            *error = ERROR_NOT_READY;
        }
    }
    if (lock >= 0)
        close(lock); // releases the lock
    return fd;
}

bool Transact(int fd, Exchange *x) {
    iovec out[3] = {{&x->request, sizeof x->request},
                    {const_cast<void *>(x->first), x->firstLength},
                    {const_cast<void *>(x->second), x->secondLength}};
    msghdr message{};
    message.msg_iov = out;
    message.msg_iovlen = x->secondLength ? 3 : x->firstLength ? 2 : 1;
    ssize_t sent = support::RetryOnEintr([&] { return sendmsg(fd, &message, MSG_NOSIGNAL); });
    if (sent != ssize_t(sizeof x->request + x->firstLength + x->secondLength))
        return false;

    iovec in[2] = {{&x->reply, sizeof x->reply}, {x->into, x->intoCapacity}};
    msghdr answer{};
    answer.msg_iov = in;
    answer.msg_iovlen = x->intoCapacity ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    ssize_t got;
    do {
        answer.msg_control = control;
        answer.msg_controllen = sizeof control;
        got = recvmsg(fd, &answer, MSG_CMSG_CLOEXEC);
        // A bridge's notice that overtook the reply is not the answer.
    } while ((got < 0 && errno == EINTR) ||
             (got >= ssize_t(sizeof x->reply) && x->reply.magic == kReplyMagic &&
              x->reply.status == kStatusNotice));
    for (cmsghdr *c = got >= 0 ? CMSG_FIRSTHDR(&answer) : nullptr; c; c = CMSG_NXTHDR(&answer, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&x->receivedFd, CMSG_DATA(c), sizeof(int));
    if (got < ssize_t(sizeof x->reply) || (answer.msg_flags & MSG_TRUNC) ||
        x->reply.magic != kReplyMagic) {
        if (x->receivedFd >= 0)
            close(x->receivedFd);
        x->receivedFd = -1;
        return false;
    }
    x->intoLength = size_t(got) - sizeof x->reply;
    return true;
}

// Uses a fresh connection for one exchange. True means that a reply arrived; its status is left
// for the caller to check.
bool ControlCall(bool start, Exchange *x) {
    DWORD error = 0;
    int fd = Connect(start, &error);
    if (fd < 0) {
        SetLastError(error);
        return false;
    }
    // The thread's last error travels with the request and is replaced by the one in the reply, as
    // if the call had run in this process.
    x->request.lastError = GetLastError();
    bool ok = Transact(fd, x);
    close(fd);
    if (!ok) {
        SetLastError(ERROR_DEV_NOT_EXIST);
        return false;
    }
    SetLastError(x->reply.lastError);
    return true;
}

} // namespace platform::devmgr
