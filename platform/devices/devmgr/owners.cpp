/*
 * Ties each device owner's lifetime to a pidfd held in one epoll set. WatchOwner adds a pid to the
 * map and the set together, and ReapEndedOwners takes both away together, under the same lock.
 * DeactivateOwnedBy is called only after that lock has been released.
 */
#include "devices/devmgr/owners.h"

#include "devices/devmgr/device_table.h"
#include "devices/devmgr/log.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

namespace devmgr {

namespace {

std::mutex ownersLock;        // guards watched and the epoll set
std::map<pid_t, int> watched; // pid -> pidfd

int Epoll() {
    static int fd = epoll_create1(EPOLL_CLOEXEC);
    return fd;
}

int PidFd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

} // namespace

void WatchOwner(pid_t owner) {
    if (owner <= 0)
        return;
    {
        std::lock_guard guard(ownersLock);
        if (watched.count(owner))
            return;
        // ESRCH here means the process is already gone, so control falls through to the
        // deactivation below; other errors are only logged.
        int fd = PidFd(owner);
        if (fd >= 0) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = uint64_t(owner);
            if (epoll_ctl(Epoll(), EPOLL_CTL_ADD, fd, &event) == 0) {
                watched[owner] = fd;
                return;
            }
            close(fd);
        } else if (errno != ESRCH) {
            Log("cannot watch pid %d: its devices stay until deactivated", int(owner));
            return;
        }
    }
    // Ended before its activation was answered (a client killed mid-call).
    DeactivateOwnedBy(owner);
}

int OwnersFd() { return Epoll(); }

void ReapEndedOwners() {
    std::vector<pid_t> ended;
    {
        std::lock_guard guard(ownersLock);
        epoll_event events[16];
        int n;
        // The zero timeout makes this a poll. Reaped pidfds leave the set, so each round yields
        // new ones: 20 ended owners take a round of 16, then one of 4.
        while ((n = epoll_wait(Epoll(), events, 16, 0)) > 0) {
            for (int i = 0; i < n; ++i) {
                pid_t pid = pid_t(events[i].data.u64);
                auto it = watched.find(pid);
                if (it == watched.end())
                    continue;
                epoll_ctl(Epoll(), EPOLL_CTL_DEL, it->second, nullptr);
                close(it->second);
                watched.erase(it);
                ended.push_back(pid);
            }
        }
    }
    for (pid_t pid : ended)
        DeactivateOwnedBy(pid);
}

} // namespace devmgr
