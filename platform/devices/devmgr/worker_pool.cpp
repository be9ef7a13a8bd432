#include "devices/devmgr/worker_pool.h"

#include "devices/devmgr/connection.h"
#include "devices/devmgr/log.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace devmgr {

namespace {

constexpr size_t kThreadStack = 256 * 1024;
constexpr uint32_t kArmed = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
constexpr size_t kTrimAfterEnded = 256;
constexpr int kThreadsPerSet = 2;

// One epoll set and the threads that wait on it. Connections are spread over several sets,
// each with threads of its own, because the threads of one set take the set's lock for every
// event they take and every connection they arm again: with one set for all, a daemon with
// hundreds of busy clients spent more time waiting for that lock than serving.
struct Set {
    int epollFd = -1;
    int base = kThreadsPerSet;   // threads that never leave
    std::atomic<int> workers{0}; // started and not yet left
    std::atomic<int> waiting{0}; // in epoll_wait, or on their way there
    std::atomic<int> toStart{0}; // counted in both, for the main loop to start
};

// A connection in its set, linked into the list that EndAllConnections walks.
struct Entry {
    Entry(int fd, pid_t peer, Set *set) : connection(fd, peer), set(set) {}
    Connection connection;
    Set *set;
    Entry *prev = nullptr, *next = nullptr;
};

// Worker threads run on stacks of our own, unmapped once the thread is joined, so the
// daemon's memory goes back to its idle size when the spare threads leave (the C library
// would keep the stacks of ended threads in a cache).
struct Finished {
    pthread_t thread;
    void *stack;
};

struct ThreadStart {
    void *stack;
    Set *set;
};

std::unique_ptr<Set[]> sets;
int setCount = 0;
std::atomic<unsigned> nextSet{0};
std::atomic<int> allWorkers{0}; // in every set, for the cap

std::mutex lock; // guards what follows, and the starting and leaving of workers
std::condition_variable connectionsEnded;
Entry *first = nullptr;
size_t connectionCount = 0; // joined and not yet closed
size_t countAtTrim = 0;     // the most connections there were since memory was last trimmed
bool trimWanted = false;
bool ending = false;
bool startFailing = false; // the last thread could not be started (logged once)
std::vector<Finished> finished;

int TendFd() {
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

void Link(Entry *entry) {
    entry->next = first;
    if (first)
        first->prev = entry;
    first = entry;
}

void Unlink(Entry *entry) {
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        first = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    entry->prev = entry->next = nullptr;
}

// The connection is over: its handle is closed and its bridge stopped before its descriptor
// goes, and it counts as open until then, so that EndAllConnections waits for it.
void End(Entry *entry) {
    const int fd = entry->connection.Fd();
    epoll_ctl(entry->set->epollFd, EPOLL_CTL_DEL, fd, nullptr);
    {
        std::lock_guard guard(lock);
        Unlink(entry); // no longer shut down by EndAllConnections: its descriptor stays ours
    }
    delete entry;
    close(fd);
    std::lock_guard guard(lock);
    --connectionCount;
    connectionsEnded.notify_all();
    // Once many connections have gone, the main loop gives the freed memory back.
    if (countAtTrim - connectionCount >= kTrimAfterEnded ||
        (connectionCount == 0 && countAtTrim > 0)) {
        countAtTrim = connectionCount;
        trimWanted = true;
        uint64_t one = 1;
        (void)!write(TendFd(), &one, sizeof one);
    }
}

void Serve(Entry *entry, const WorkBuffers &buffers) {
    if (entry->connection.Serve(buffers) == Connection::kWait) {
        epoll_event event{};
        event.events = kArmed;
        event.data.ptr = entry;
        if (epoll_ctl(entry->set->epollFd, EPOLL_CTL_MOD, entry->connection.Fd(), &event) == 0)
            return;
        Log("closing a connection: cannot wait for its next request (%s)", strerror(errno));
    }
    End(entry);
}

// Counts a thread about to start in the set (as waiting); false at the cap or when ending.
bool Count(Set *set) {
    std::lock_guard guard(lock);
    if (ending || allWorkers.load() >= kMaxWorkers)
        return false;
    allWorkers.fetch_add(1);
    set->workers.fetch_add(1);
    set->waiting.fetch_add(1);
    return true;
}

void Uncount(Set *set) {
    allWorkers.fetch_sub(1);
    set->workers.fetch_sub(1);
    set->waiting.fetch_sub(1);
}

// Called by the thread that took the last waiting place of its set: another thread takes its
// place, so that one more event can be served while this one runs, however long it takes. The
// main loop starts it, so that the request in hand does not wait for that.
void Grow(Set *set) {
    if (!Count(set))
        return;
    set->toStart.fetch_add(1);
    uint64_t one = 1;
    (void)!write(TendFd(), &one, sizeof one);
}

void *Work(void *argument) {
    const ThreadStart start = *static_cast<ThreadStart *>(argument);
    delete static_cast<ThreadStart *>(argument);
    Set &set = *start.set;
    pthread_setname_np(pthread_self(), "worker"); // for per-thread CPU figures
    std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kFrameBytes]);
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[platform::devmgr::kMaxPayload]);
    const WorkBuffers buffers{in.get(), out.get()};
    bool left = false; // counted out of workers and waiting already
    while (in && out) {
        // Threads beyond the base count wait for a while only, and then leave.
        const int timeout = set.workers.load() > set.base ? kSpareIdleMs : -1;
        epoll_event event;
        int n = epoll_wait(set.epollFd, &event, 1, timeout);
        if (n < 0 && errno != EINTR) {
            Log("worker thread: epoll_wait failed: %s", strerror(errno));
            break;
        }
        if (n == 0) {
            // A spare thread leaves unless it is the only one waiting.
            std::lock_guard guard(lock);
            if (set.workers.load() > set.base && set.waiting.load() > 1) {
                Uncount(&set);
                left = true;
            }
        }
        if (left)
            break;
        if (n <= 0)
            continue;
        if (set.waiting.fetch_sub(1) == 1)
            Grow(&set);
        Serve(static_cast<Entry *>(event.data.ptr), buffers);
        set.waiting.fetch_add(1);
    }
    in.reset();
    out.reset();
    if (!left)
        Uncount(&set);
    std::lock_guard guard(lock);
    finished.push_back({pthread_self(), start.stack});
    uint64_t one = 1;
    (void)!write(TendFd(), &one, sizeof one);
    return nullptr;
}

// The caller has counted the thread in its set.
bool StartWorker(Set *set) {
    void *stack = mmap(nullptr, kThreadStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    int result = ENOMEM;
    if (stack != MAP_FAILED) {
        mprotect(stack, 4096, PROT_NONE); // guard page below the stack
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstack(&attributes, stack, kThreadStack);
        pthread_t thread;
        auto *start = new ThreadStart{stack, set};
        result = pthread_create(&thread, &attributes, Work, start);
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            delete start;
            munmap(stack, kThreadStack);
        }
    }
    std::lock_guard guard(lock);
    if (result != 0 && !startFailing)
        Log("cannot start a worker thread (%s): requests wait for a busy one", strerror(result));
    startFailing = result != 0;
    return result == 0;
}

} // namespace

bool StartWorkers() {
    if (TendFd() < 0) {
        LogError("cannot make the worker threads' event descriptor: %s", strerror(errno));
        return false;
    }
    const int processors = std::clamp(int(sysconf(_SC_NPROCESSORS_ONLN)), 2, 16);
    setCount = processors;
    sets.reset(new Set[size_t(setCount)]);
    for (int i = 0; i < setCount; ++i) {
        Set *set = &sets[size_t(i)];
        set->epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (set->epollFd < 0) {
            LogError("cannot make the connections' event sets: %s", strerror(errno));
            return false;
        }
        for (int t = 0; t < set->base; ++t)
            if (Count(set) && !StartWorker(set))
                Uncount(set);
        if (set->workers.load() == 0)
            return false;
    }
    Log("%d worker threads in %d sets to start with, at most %d", allWorkers.load(), setCount,
        kMaxWorkers);
    return true;
}

bool StartConnection(int fd, pid_t peer) {
    Set *set = &sets[nextSet.fetch_add(1) % unsigned(setCount)];
    auto *entry = new (std::nothrow) Entry(fd, peer, set);
    bool joined = false;
    if (entry) {
        std::lock_guard guard(lock);
        if (!ending) {
            Link(entry);
            countAtTrim = std::max(countAtTrim, ++connectionCount);
            joined = true;
        }
    }
    if (!joined) {
        delete entry;
        close(fd);
        return false;
    }
    epoll_event event{};
    event.events = kArmed;
    event.data.ptr = entry;
    if (epoll_ctl(set->epollFd, EPOLL_CTL_ADD, fd, &event) == 0)
        return true; // from here on a worker may end it at any moment
    Log("refused a connection: %s", strerror(errno));
    {
        std::lock_guard guard(lock);
        Unlink(entry);
        --connectionCount;
    }
    delete entry;
    close(fd);
    return false;
}

void EndAllConnections(int timeoutMs) {
    std::unique_lock guard(lock);
    ending = true;
    for (Entry *entry = first; entry; entry = entry->next)
        shutdown(entry->connection.Fd(), SHUT_RDWR);
    connectionsEnded.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [] { return connectionCount == 0; });
}

int WorkersFd() { return TendFd(); }

void TendWorkers() {
    uint64_t count;
    (void)!read(TendFd(), &count, sizeof count);
    for (int i = 0; i < setCount; ++i)
        for (int n = sets[size_t(i)].toStart.exchange(0); n > 0; --n)
            if (!StartWorker(&sets[size_t(i)]))
                Uncount(&sets[size_t(i)]);
    std::vector<Finished> done;
    bool trim;
    {
        std::lock_guard guard(lock);
        done.swap(finished);
        trim = trimWanted || !done.empty();
        trimWanted = false;
    }
    for (const Finished &f : done) {
        pthread_join(f.thread, nullptr);
        munmap(f.stack, kThreadStack);
    }
    if (trim)
        malloc_trim(0);
}

} // namespace devmgr
