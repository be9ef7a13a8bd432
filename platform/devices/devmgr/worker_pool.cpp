#include "devices/devmgr/worker_pool.h"

#include "devices/devmgr/connection.h"
#include "devices/devmgr/log.h"

#include "support/clock.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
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
constexpr uint32_t kWatched = EPOLLIN | EPOLLRDHUP | EPOLLET;
constexpr size_t kTrimAfterEnded = 256;
constexpr int kThreadsPerSet = 2;

// One epoll set and the threads that wait on it. Connections are spread over several sets,
// each with threads of its own, because the threads of one set take the set's lock for every
// event they take and every connection they arm again: with one set for all, a daemon with
// hundreds of busy clients spent more time waiting for that lock than serving.
struct Set {
    int epollFd = -1;
    int base = kThreadsPerSet;     // threads that never leave
    std::atomic<int> workers{0};   // started and not yet left
    std::atomic<int> waiting{0};   // in epoll_wait, or on their way there
    std::atomic<int> returns{0};   // times a thread came back to wait after serving
    std::atomic<bool> full{false}; // no thread was waiting: the main loop watches the set
    // Main loop only: since when the set has been watched, and its returns then.
    int64_t watchedSinceMs = -1;
    int returnsWatched = 0;
};

// A connection in its set, linked into the list that EndAllConnections walks.
struct Entry {
    Entry(int fd, pid_t peer, bool readOnly, Set *set, uint32_t slot)
        : connection(fd, peer, readOnly), set(set), slot(slot) {}
    Connection connection;
    Set *set;
    uint32_t slot;
    Entry *prev = nullptr, *next = nullptr;
};

// Connections are registered edge-triggered, so a connection is not armed again after each
// request; an event names the connection's slot rather than the connection itself. Slots are
// never freed (only reused), so an event taken after its connection has ended still finds
// its slot: at worst it finds the slot empty, or serving a newer connection, whose
// non-blocking receive then finds nothing. The events counter gives one thread at a time the
// right to serve a slot: the thread that raises it from 0 serves, and before it lets go it
// serves once more for every event that came meanwhile, so requests stay in order and none
// is left waiting.
struct Slot {
    std::atomic<int> events{0};
    std::atomic<Entry *> entry{nullptr};
    uint32_t nextFree = 0;
};
constexpr uint32_t kSlotsPerChunk = 1024;
constexpr uint32_t kSlotChunks = 1024; // over a million connections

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
std::atomic<Slot *> slotChunks[kSlotChunks];
uint32_t slotsMade = 0; // slots in the chunks made so far
uint32_t freeSlot = 0;  // first of the free list, 1-based (0: none)

Slot &SlotAt(uint32_t index) {
    return slotChunks[index / kSlotsPerChunk].load(
        std::memory_order_acquire)[index % kSlotsPerChunk];
}

// A free slot for a new connection; false when there are no more. Under lock.
bool TakeSlot(uint32_t *index) {
    if (freeSlot) {
        *index = freeSlot - 1;
        freeSlot = SlotAt(*index).nextFree;
        return true;
    }
    if (slotsMade % kSlotsPerChunk == 0) {
        if (slotsMade / kSlotsPerChunk == kSlotChunks)
            return false;
        Slot *chunk = new (std::nothrow) Slot[kSlotsPerChunk];
        if (!chunk)
            return false;
        slotChunks[slotsMade / kSlotsPerChunk].store(chunk, std::memory_order_release);
    }
    *index = slotsMade++;
    return true;
}

void GiveBackSlot(uint32_t index) {
    std::lock_guard guard(lock);
    SlotAt(index).nextFree = freeSlot;
    freeSlot = index + 1;
}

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
    SlotAt(entry->slot).entry.store(nullptr, std::memory_order_release);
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

// An event of the slot index: served here unless another thread is serving the slot, which
// then serves for this event too. A client sends its next request only once it has the reply
// to the last, so one receive per event serves every request.
void Serve(uint32_t index, const WorkBuffers &buffers) {
    Slot &slot = SlotAt(index);
    int events = 1;
    if (slot.events.fetch_add(events, std::memory_order_acq_rel) != 0)
        return;
    bool ended = false;
    for (;;) {
        Entry *entry = slot.entry.load(std::memory_order_acquire);
        if (entry && entry->connection.Serve(buffers) == Connection::kEnd) {
            End(entry);
            ended = true;
        }
        const int before = slot.events.fetch_sub(events, std::memory_order_acq_rel);
        if (before == events)
            break;
        events = before - events;
    }
    // Only once no thread serves it: a late event then finds it empty or reused.
    if (ended)
        GiveBackSlot(index);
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

// Called by the thread that took the last waiting place of its set: the main loop watches
// the set, and starts another thread for it if none of its threads has come back to wait
// kGrowAfterMs later (they are all in long driver calls, or cannot keep up). Starting one
// every time the last waiting thread takes an event gave a busy daemon many more threads
// than processors, each request then waking a sleeping thread, at more CPU than it saved.
void Full(Set *set) {
    if (set->full.exchange(true))
        return;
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
            Full(&set);
        Serve(uint32_t(event.data.u64), buffers);
        set.returns.fetch_add(1, std::memory_order_relaxed);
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

bool StartConnection(int fd, pid_t peer, bool readOnly) {
    Set *set = &sets[nextSet.fetch_add(1) % unsigned(setCount)];
    Entry *entry = nullptr;
    {
        std::lock_guard guard(lock);
        uint32_t slot;
        if (!ending && TakeSlot(&slot)) {
            entry = new (std::nothrow) Entry(fd, peer, readOnly, set, slot);
            if (entry) {
                Link(entry);
                countAtTrim = std::max(countAtTrim, ++connectionCount);
            } else {
                SlotAt(slot).nextFree = freeSlot;
                freeSlot = slot + 1;
            }
        }
    }
    if (!entry) {
        close(fd);
        return false;
    }
    // A late event of the slot's last connection may still be served: the slot is taken
    // from it (once it lets go) while the connection joins, so that it is not served half-made.
    Slot &slot = SlotAt(entry->slot);
    for (int idle = 0; !slot.events.compare_exchange_weak(idle, 1, std::memory_order_acq_rel);
         idle = 0)
        sched_yield();
    slot.entry.store(entry, std::memory_order_release);
    epoll_event event{};
    event.events = kWatched;
    event.data.u64 = entry->slot;
    const bool added = epoll_ctl(set->epollFd, EPOLL_CTL_ADD, fd, &event) == 0;
    if (!added) {
        Log("refused a connection: %s", strerror(errno));
        const uint32_t index = entry->slot;
        End(entry);
        slot.events.store(0, std::memory_order_release);
        GiveBackSlot(index);
        return false;
    }
    // An event taken meanwhile was left to this thread, which serves nothing: the set is asked
    // to report the connection again, to a worker.
    if (slot.events.exchange(0, std::memory_order_acq_rel) != 1)
        epoll_ctl(set->epollFd, EPOLL_CTL_MOD, fd, &event);
    return true; // from here on a worker may end it at any moment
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

int WorkersDueMs() {
    int64_t due = -1;
    for (int i = 0; i < setCount; ++i) {
        const int64_t since = sets[size_t(i)].watchedSinceMs;
        if (since >= 0 && (due < 0 || since + kGrowAfterMs < due))
            due = since + kGrowAfterMs;
    }
    return due < 0 ? -1 : int(std::max<int64_t>(0, due - support::MonotonicMs()));
}

void TendWorkers() {
    uint64_t count;
    (void)!read(TendFd(), &count, sizeof count);
    const int64_t now = support::MonotonicMs();
    for (int i = 0; i < setCount; ++i) {
        Set &set = sets[size_t(i)];
        if (set.watchedSinceMs < 0) {
            if (set.full.load()) {
                set.watchedSinceMs = now;
                set.returnsWatched = set.returns.load();
            }
            continue;
        }
        if (now < set.watchedSinceMs + kGrowAfterMs)
            continue;
        if (set.waiting.load() == 0 && set.returns.load() == set.returnsWatched) {
            if (Count(&set) && !StartWorker(&set))
                Uncount(&set);
        }
        // Watched again only if it is still without a waiting thread.
        set.watchedSinceMs = -1;
        set.full.store(false);
        if (set.waiting.load() == 0 && !set.full.exchange(true)) {
            set.watchedSinceMs = now;
            set.returnsWatched = set.returns.load();
        }
    }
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
