// Share modes across processes.
//
// The device enforces share modes between every handle of the system: a handle opened for
// writing with FILE_SHARE_READ keeps any other open for writing out, in this process or any
// other. Linux has no such thing, so each open records itself with open-file-description
// (OFD) locks, which belong to the open file description, conflict between descriptions of
// one process as well as between processes, and vanish when the description closes or its
// process dies. An open takes shared (read) locks on marker bytes far past any real data:
//
//   ACCESS_READ / ACCESS_WRITE   held by an open that has that access
//   DENY_READ / DENY_WRITE / DENY_DELETE   held by an open that does not share it
//
// A new open asking for write conflicts when anybody holds DENY_WRITE; one not sharing write
// conflicts when anybody holds ACCESS_WRITE; and so on. F_OFD_GETLK with an exclusive lock
// tells whether another description holds a byte. The test and the taking of the locks happen
// under flock(LOCK_EX) on the same file, held only for that moment, so two opens cannot both
// pass the test. Shared locks need only a readable descriptor, and the marker bytes do not
// hinder anyone's reads or writes (Linux has no mandatory locking).
#include "core/share_modes.h"
#include "support/eintr.h"

#include <platform/files.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

constexpr off_t kMarkers = 0x7FFFFFFFFFFF0000LL;
enum Marker : off_t { ACCESS_READ, ACCESS_WRITE, DENY_READ, DENY_WRITE, DENY_DELETE };

bool HeldByOther(int fd, Marker marker) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkers + marker;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

bool Take(int fd, Marker marker) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkers + marker;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void Release(int fd) {
    struct flock lock = {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkers;
    lock.l_len = DENY_DELETE + 1;
    fcntl(fd, F_OFD_SETLK, &lock);
}

class Guard {
public:
    explicit Guard(int fd) : fd_(fd) {
        support::RetryOnEintr([&] { return flock(fd_, LOCK_EX); });
    }
    ~Guard() { flock(fd_, LOCK_UN); }

private:
    int fd_;
};

} // namespace

DWORD RecordShareMode(int lockFd, bool read, bool write, DWORD shareMode) {
    if (!read && !write)
        return 0;
    Guard guard(lockFd);
    if ((read && HeldByOther(lockFd, DENY_READ)) || (write && HeldByOther(lockFd, DENY_WRITE)) ||
        (!(shareMode & FILE_SHARE_READ) && HeldByOther(lockFd, ACCESS_READ)) ||
        (!(shareMode & FILE_SHARE_WRITE) && HeldByOther(lockFd, ACCESS_WRITE)))
        return ERROR_SHARING_VIOLATION;
    bool ok = true;
    if (read)
        ok = ok && Take(lockFd, ACCESS_READ);
    if (write)
        ok = ok && Take(lockFd, ACCESS_WRITE);
    if (!(shareMode & FILE_SHARE_READ))
        ok = ok && Take(lockFd, DENY_READ);
    if (!(shareMode & FILE_SHARE_WRITE))
        ok = ok && Take(lockFd, DENY_WRITE);
    if (!(shareMode & FILE_SHARE_DELETE))
        ok = ok && Take(lockFd, DENY_DELETE);
    if (!ok) {
        // Out of lock records: refuse the open rather than leave it unguarded.
        Release(lockFd);
        return ERROR_SHARING_VIOLATION;
    }
    return 0;
}

DWORD WithDeleteAllowed(int fd, DWORD (*action)(void *context), void *context) {
    Guard guard(fd);
    if (HeldByOther(fd, DENY_DELETE))
        return ERROR_SHARING_VIOLATION;
    return action(context);
}

} // namespace platform
