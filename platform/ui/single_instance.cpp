/*
 * Lets one process at a time hold a name in the run folder, and has later starts bring that
 * process's window forward instead of opening their own. A file lock decides who is first; a Unix
 * socket beside it carries a one-byte answer. TryClaim comes first and either opens the listener
 * or waits for the holder's answer. Serve then ties the listener to the Qt event loop, so it needs
 * the application object. Callers accepted before StartedUp are kept in waiting_ and answered
 * there.
 */
#include "single_instance.h"

#include "ui_internal.h"
#include "support/eintr.h"

#include <platform/files.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ui {
namespace {

// Bounds the whole of TryClaim, not each attempt: after 5 seconds of retries, the next AskFirst
// waits at most 15.
constexpr auto kAnswerBound = std::chrono::seconds(20);
// Said once when the first start has not answered by then (it is still starting).
constexpr auto kWaitNotice = std::chrono::seconds(2);
constexpr char kBroughtToFront = 'k';

// The run folder, the user's own and closed to others; false when it cannot be.
bool PrepareRunFolder(const std::string &run) {
    // The result is ignored because the folder may already exist; the checks below decide. lstat
    // does not follow a symbolic link, so a link fails the folder test. Mode 0755 has a bit in 027
    // and is cut to 0750, while 0750 and 0700 are left alone.
    mkdir(run.c_str(), 0700);
    struct stat st;
    if (lstat(run.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return false;
    // A folder the device manager shares with its access group (0750) stays so; nobody else
    // may write in it or look into it.
    return (st.st_mode & 027) == 0 || chmod(run.c_str(), st.st_mode & 0750) == 0;
}

// False when the path and its terminating zero do not fit into sun_path; a cut path would name
// another socket.
bool FillAddress(const std::string &path, sockaddr_un *address) {
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the kernel who is at the other end. Both sides use it: AskFirst on the listener, Accept on
// each caller. A failed query counts as another user.
bool SameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

// Connects to the first start and waits for its answer until deadline. Returns 1 when it
// answered, 0 when it closed without an answer or could not be reached, -1 at the deadline.
int AskFirst(const std::string &path, std::chrono::steady_clock::time_point deadline) {
    sockaddr_un address;
    if (!FillAddress(path, &address))
        return 0;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Fails at once when the holder has no listener yet. The 0 makes TryClaim try again rather
    // than give up.
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || !SameUser(fd)) {
        close(fd);
        return 0;
    }
    int result = -1;
    for (;;) {
        // Worked out anew in each round, so a poll interrupted by a signal does not lengthen the
        // wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char answer = 0;
        ssize_t n = read(fd, &answer, 1);
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means that the holder closed the connection without answering, for
        // instance because it ended. TryClaim then tries for the lock again.
        result = n == 1 && answer == kBroughtToFront ? 1 : 0;
        break;
    }
    close(fd);
    return result;
}

} // namespace

SingleInstance::~SingleInstance() {
    // Closing without the answer byte lets these callers stop waiting and try for the lock
    // themselves.
    for (int peer : waiting_)
        close(peer);
    // The socket file goes while the lock is still held. If the lock were released first, a new
    // start could bind its own socket at this path and lose it to this unlink. The lock file
    // itself stays.
    if (listener_ >= 0) {
        close(listener_);
        unlink(socketPath_.c_str());
    }
    if (lock_ >= 0)
        close(lock_);
}

SingleInstance::Claim SingleInstance::TryClaim(const std::wstring &name) {
    const std::string run = PlatformRunFolder();
    // Lower case makes names that differ only in case share one lock and socket.
    const std::string base = run + "/" + QString::fromStdWString(name).toLower().toStdString();
    if (!PrepareRunFolder(run))
        return Claim::First;
    const std::string lockPath = base + ".lock";
    socketPath_ = base + ".sock";
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kAnswerBound;
    bool told = false;
    for (;;) {
        // Opened once and kept over the retries. An flock lasts as long as its open file, so
        // close-on-exec keeps a program started from here from holding the lock on.
        if (lock_ < 0)
            lock_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_ < 0)
            return Claim::First;
        // Does not block, since a blocking wait could neither ask the holder nor keep to the
        // deadline.
        if (flock(lock_, LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Claim::First;
        int asked = AskFirst(socketPath_, deadline);
        if (asked == 1) {
            std::fprintf(stderr, "orbimux: already running on this device root; its window is "
                                 "in front\n");
            return Claim::BroughtToFront;
        }
        if (asked < 0 || std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "orbimux: another orbimux holds this device root but did not "
                                 "answer; nothing started\n");
            return Claim::NoAnswer;
        }
        if (!told && std::chrono::steady_clock::now() - start >= kWaitNotice) {
            std::fprintf(stderr, "orbimux: another orbimux is starting on this device root; "
                                 "waiting for it\n");
            told = true;
        }
        // Its listener is not up yet, or it has just ended: look again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The lock is ours: whatever socket file is there belongs to a start that has ended.
    sockaddr_un address;
    if (!FillAddress(socketPath_, &address))
        return Claim::First;
    // bind refuses a path that already exists, so the old file must go first.
    unlink(socketPath_.c_str());
    // Non-blocking, so that the loop in Accept ends once no caller is left instead of stalling the
    // event loop.
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener_ >= 0 &&
        (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
         listen(listener_, 8) != 0)) {
        close(listener_);
        listener_ = -1;
    }
    // Also reached without a listener. The lock is still held then, and Serve does nothing.
    return Claim::First;
}

void SingleInstance::Serve() {
    if (listener_ < 0 || !QCoreApplication::instance())
        return;
    // The notifier belongs to the application and its handler uses this object, which must
    // therefore stay alive while events are processed.
    auto *notifier =
        new QSocketNotifier(listener_, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { Accept(); });
}

void SingleInstance::StartedUp() {
    startedUp_ = true;
    std::vector<int> waiting;
    // The list is emptied before the answers go out, so the destructor cannot close the same
    // descriptors again.
    waiting.swap(waiting_);
    for (int peer : waiting)
        Answer(peer);
}

void SingleInstance::Accept() {
    for (;;) {
        int peer = support::RetryOnEintr(
            [&] { return accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); });
        if (peer < 0)
            return;
        if (!SameUser(peer)) {
            close(peer);
            continue;
        }
        // A caller that comes during startup is held back, as there may be no main window to bring
        // forward yet.
        if (startedUp_)
            Answer(peer);
        else
            waiting_.push_back(peer);
    }
}

void SingleInstance::Answer(int peer) {
    // Comes before the byte, because the caller reports the window as in front once it has read
    // it.
    BringMainWindowToFront();
    char answer = kBroughtToFront;
    ssize_t written = write(peer, &answer, 1);
    (void)written;
    close(peer);
}

} // namespace platform::ui
