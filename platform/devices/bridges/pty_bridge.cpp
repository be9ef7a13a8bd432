// Whether a program has the tty open is read off the master side: once every descriptor of
// the slave is closed the master reports POLLHUP (reads fail with EIO) until the slave is
// opened again. The bridge holds no slave descriptor of its own; it opens and closes the slave
// once at creation so that the master starts in that state. While no program has the tty,
// POLLHUP is always pending, so the bridge then waits on inotify events of the slave (with a
// short time-out as a fallback) instead of on the master.
#include "bridges/pty_bridge.h"

#include "support/clock.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace bridges {

namespace {

constexpr int kIdleCheckMs = 100;
constexpr size_t kBufferSize = 4096;

std::string LinkTarget(const std::string &link) {
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return "";
    return std::string(target, size_t(n));
}

// A link an earlier bridge of this user left behind: ours to replace.
bool StaleLink(const std::string &link, const struct stat &st) {
    if (!S_ISLNK(st.st_mode) || st.st_uid != geteuid())
        return false;
    std::string target = LinkTarget(link);
    struct stat targetStat;
    return target.rfind("/dev/pts/", 0) == 0 && stat(target.c_str(), &targetStat) != 0 &&
           errno == ENOENT;
}

// The group of that name; false with *error when there is none.
bool GroupNamed(const std::string &name, gid_t *gid, std::string *error) {
    group entry;
    group *found = nullptr;
    std::vector<char> buffer(4096);
    int result;
    while ((result = getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (result != 0 || !found) {
        *error = "no group named '" + name + "'";
        return false;
    }
    *gid = found->gr_gid;
    return true;
}

} // namespace

void PtyBridge::SetProfile(const Profile &profile, DropsReporter::Report report) {
    bridges::InstallProfile(profile, std::move(report), &profile_, &profileReporter_);
}

// Writes to the tty what the program is to get of bytes read from the port (none: the lines
// of the profile that are due).
void PtyBridge::Deliver(const char *bytes, size_t count, bool *overflowLogged) {
    if (profile_) {
        const int64_t now = support::MonotonicMs();
        profile_->Take(bytes, count, now); // releases what is due
        profileReporter_->Check(*profile_, now);
        bytes = profile_->Output().data();
        count = profile_->Output().size();
    }
    if (count > 0) {
        ssize_t put = write(master_, bytes, count);
        // A program that does not read loses what its tty cannot hold, as a slow
        // reader of the port would.
        if (put != ssize_t(count) && !*overflowLogged) {
            *overflowLogged = true;
            log_("the program does not keep up: bytes dropped");
        }
    }
    if (profile_)
        profile_->ClearOutput();
}

PtyBridge::PtyBridge(PortOpener *opener, BridgeLog log, PortFollower::Report onPortState)
    : log_(std::move(log)),
      follower_(opener, [this, onPortState](bool present, const std::string &why) {
          log_(present ? "the port is back"
                       : "the port is missing (" + why + "); the tty stays, waiting for it");
          if (onPortState)
              onPortState(present, why);
      }) {}

PtyBridge::~PtyBridge() {
    RemoveLink();
    if (watch_ >= 0)
        close(watch_);
    if (master_ >= 0)
        close(master_);
}

void PtyBridge::RemoveLink() {
    if (!link_.empty() && LinkTarget(link_) == slavePath_)
        unlink(link_.c_str());
    link_.clear();
}

bool PtyBridge::Create(const std::string &link, mode_t mode, const std::string &group,
                       std::string *error) {
    if (link.empty()) {
        *error = "no link path";
        return false;
    }
    gid_t gid = 0;
    if (!group.empty() && !GroupNamed(group, &gid, error))
        return false;
    struct stat st;
    if (lstat(link.c_str(), &st) == 0) {
        if (!StaleLink(link, st)) {
            *error = link + " already exists";
            return false;
        }
        unlink(link.c_str());
    }
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[PATH_MAX];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
        return false;
    }
    slavePath_ = name;
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        *error = "cannot open " + slavePath_ + ": " + strerror(errno);
        return false;
    }
    close(slave); // the master now reports the hang-up until a program opens the slave
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    ResetTty();
    if (!group.empty() && chown(name, uid_t(-1), gid) != 0) {
        *error = "cannot give " + slavePath_ + " to group '" + group + "': " +
                 (errno == EPERM ? "only root or a member of the group may"
                                 : std::string(strerror(errno)));
        return false;
    }
    if (chmod(name, mode) != 0) {
        *error = "cannot set the mode of " + slavePath_ + ": " + strerror(errno);
        return false;
    }
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
        close(watch_);
        watch_ = -1;
    }
    // symlink never follows or replaces what is at the path: a file placed there meanwhile
    // makes it fail.
    if (symlink(name, link.c_str()) != 0) {
        *error = "cannot create the link " + link + ": " + strerror(errno);
        return false;
    }
    link_ = link;
    return true;
}

// termios calls on the master act on the slave's settings.
void PtyBridge::ResetTty() {
    termios tio{};
    if (tcgetattr(master_, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B115200);
        tcsetattr(master_, TCSANOW, &tio);
    }
    tcflush(master_, TCIOFLUSH);
}

bool PtyBridge::ProgramHasTty() const {
    pollfd fd{master_, POLLIN, 0};
    return poll(&fd, 1, 0) >= 0 && !(fd.revents & POLLHUP);
}

void PtyBridge::Run(int stopFd, const Wakeup &wakeup) {
    std::unique_ptr<BridgePort> port;
    std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    bool overflowLogged = false;
    auto closePort = [&](const char *why) {
        port.reset();
        ResetTty(); // nothing of this session reaches the next program
        log_(std::string("handle closed: ") + why);
    };
    for (;;) {
        if (!port) {
            // No program has the tty, or its handle could not be opened yet.
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {watch_, POLLIN, 0}};
            int ready = poll(fds, 2, kIdleCheckMs);
            if (ready < 0 && errno != EINTR)
                return;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN) {
                char events[1024];
                while (read(watch_, events, sizeof events) > 0) {
                }
            }
            if (!ProgramHasTty() || (follower_.Missing() && !follower_.Due()))
                continue;
            const bool wasMissing = follower_.Missing();
            port = follower_.Open();
            if (!port)
                continue; // tried again when due; the program meanwhile gets nothing
            overflowLogged = false;
            if (profile_) { // a new stream: nothing of an earlier one goes on
                profile_->Break();
                profile_->Release(INT64_MAX);
                profile_->ClearOutput();
            }
            if (!wasMissing)
                log_("a program opened the tty: handle opened");
            continue;
        }

        // Woken by the daemon per write; outside it by the port's own descriptor, else polled.
        const int portReady = wakeup.wakeFd >= 0 ? -1 : port->ReadyDescriptor();
        pollfd fds[3] = {{stopFd, POLLIN, 0},
                         {master_, POLLIN, 0},
                         {wakeup.wakeFd >= 0 ? wakeup.wakeFd : portReady, POLLIN, 0}};
        int timeout = wakeup.wakeFd >= 0 || portReady >= 0 ? -1 : wakeup.pollMs;
        if (profile_) { // paced lines and drops to tell have times of their own
            const int64_t now = support::MonotonicMs();
            for (int due :
                 {profile_->MsUntilDue(now), profileReporter_->MsUntilDue(*profile_, now)})
                if (due >= 0 && (timeout < 0 || due < timeout))
                    timeout = due;
        }
        int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (wakeup.wakeFd >= 0 && (fds[2].revents & POLLIN)) {
            uint64_t count;
            (void)!read(wakeup.wakeFd, &count, sizeof count);
        }
        if (fds[1].revents & POLLHUP) {
            closePort("the program closed the tty");
            continue;
        }
        if (fds[1].revents & POLLIN) {
            ssize_t n = read(master_, buffer.get(), kBufferSize);
            if (n > 0 && !port->Write(buffer.get(), size_t(n))) {
                port.reset();
                follower_.Lost();
                continue;
            }
        }
        long got = port->Read(buffer.get(), kBufferSize);
        if (got < 0) {
            // The program keeps its tty and its settings; only the handle goes.
            port.reset();
            follower_.Lost();
            continue;
        }
        if (got > 0 || profile_)
            Deliver(buffer.get(), size_t(got), &overflowLogged);
    }
}

} // namespace bridges
