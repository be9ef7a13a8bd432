/*
 * Creates a pseudo-terminal that a client can open like a serial port, optionally under a stable
 * symbolic link. Open builds it in steps and calls Close when one fails, which copes with any
 * half-built state. Holding the slave end open as well keeps the terminal alive while no client is
 * connected.
 */
#include "tools/sim_common/pty_port.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace simcommon {

PtyPort::~PtyPort() { Close(); }

bool PtyPort::Open(const std::string &linkPath, std::string *error,
                   const std::function<void()> &beforeLink) {
    Close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        *error = std::string("cannot create a pseudo-terminal: ") + strerror(errno);
        Close();
        return false;
    }
    char name[PATH_MAX];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        *error = std::string("ptsname: ") + strerror(errno);
        Close();
        return false;
    }
    slaveName_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave_ < 0) {
        *error = "cannot open " + slaveName_ + ": " + strerror(errno);
        Close();
        return false;
    }
    struct termios tio {};
    if (tcgetattr(slave_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Runs before the link exists, so a client waiting for the link finds this work done.
    if (beforeLink)
        beforeLink();

    if (!linkPath.empty()) {
        struct stat st {};
        if (lstat(linkPath.c_str(), &st) == 0) {
            // lstat does not follow links, so an old link is replaced while a regular file or
            // device is left alone.
            if (!S_ISLNK(st.st_mode)) {
                *error = linkPath + " exists and is not a symbolic link";
                Close();
                return false;
            }
            unlink(linkPath.c_str());
        }
        if (symlink(slaveName_.c_str(), linkPath.c_str()) != 0) {
            *error = "cannot link " + linkPath + ": " + strerror(errno);
            Close();
            return false;
        }
        // Recorded only after success, so Close does not touch a link that Open failed to create.
        linkPath_ = linkPath;
    }
    return true;
}

void PtyPort::Close() {
    if (!linkPath_.empty()) {
        char target[PATH_MAX];
        ssize_t n = readlink(linkPath_.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            // The link may have been pointed elsewhere since; it is removed only while it still
            // names this terminal.
            if (slaveName_ == target)
                unlink(linkPath_.c_str());
        }
        linkPath_.clear();
    }
    if (slave_ >= 0)
        close(slave_);
    if (master_ >= 0)
        close(master_);
    slave_ = master_ = -1;
}

int PtyPort::PendingForClient() const {
    int pending = 0;
    // Counts bytes written to the master that the client has not read yet; a closed port or failed
    // query gives 0.
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &pending) != 0)
        return 0;
    return pending;
}

} // namespace simcommon
