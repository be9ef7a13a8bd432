// The registry's change count: an inotify watch on the folder of the store's database, which
// every commit of every process writes (its write-ahead log). An event comes when the log is
// written, a moment before the commit is visible to readers, so the count keeps moving on for
// a second after each event: a reader that looked too early looks again. A lost or missing
// watch only makes the count move on every call, and it moves at least every 10 s whatever
// the watch says.
#include <platform/files.h>
#include <platform/registry.h>
#include <platform/timing.h>

#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr DWORD kSettleMs = 1000;
constexpr DWORD kAtLeastEveryMs = 10000;
constexpr char kStoreName[] = "registry.db"; // and its -wal and -shm files

std::mutex watchLock; // guards everything below
int watchFd = -1;
bool watching = false; // the folder's watch is in place
std::string watchedRoot;
DWORD count = 0;
bool settling = false;
DWORD lastEventAt = 0, lastMoveAt = 0;

const bool forkHandlers = [] {
    // The child starts with no watch of its own (and does not read the parent's events).
    pthread_atfork([] { watchLock.lock(); }, [] { watchLock.unlock(); },
                   [] {
                       if (watchFd >= 0)
                           close(watchFd);
                       watchFd = -1;
                       watching = false;
                       watchedRoot.clear();
                       watchLock.unlock();
                   });
    return true;
}();

void CloseWatch() {
    if (watchFd >= 0)
        close(watchFd);
    watchFd = -1;
    watching = false;
}

// True when an event about the store came (or events were lost, or the watch went).
bool TakeEvents() {
    alignas(inotify_event) char buffer[4096];
    bool store = false;
    for (;;) {
        ssize_t got = read(watchFd, buffer, sizeof buffer);
        if (got <= 0)
            return store;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED))
                store = true;
            if (event->mask & IN_IGNORED)
                watching = false;
            if (event->len && std::strncmp(event->name, kStoreName, sizeof kStoreName - 1) == 0)
                store = true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace

PLATFORM_API DWORD PlatformRegistryChangeCount(void) {
    std::lock_guard<std::mutex> hold(watchLock);
    const DWORD now = GetTickCount();
    const char *hostRoot = PlatformDeviceRoot();
    const std::string root = hostRoot ? hostRoot : "";
    bool moved = false;
    if (root != watchedRoot) {
        CloseWatch();
        watchedRoot = root;
        moved = true;
    }
    if (watchFd < 0)
        watchFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watchFd >= 0 && !watching && !root.empty()) {
        // The folder exists once the store has been opened; until then every call moves.
        const std::string folder = root + "/Windows";
        watching = inotify_add_watch(watchFd, folder.c_str(),
                                     IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) >= 0;
        moved = true; // what happened before the watch was in place is not known
    }
    if (!watching) {
        moved = true;
    } else if (TakeEvents()) {
        settling = true;
        lastEventAt = now;
    }
    if (settling) {
        if (now - lastEventAt <= kSettleMs)
            moved = true;
        else
            settling = false;
    }
    if (now - lastMoveAt >= kAtLeastEveryMs)
        moved = true;
    if (moved) {
        ++count;
        lastMoveAt = now;
    }
    return count;
}
