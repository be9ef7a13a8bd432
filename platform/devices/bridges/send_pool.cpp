/*
 * Spreads numbered parts over the calling thread and helpers that sleep between rounds. Run
 * publishes the round, wakes the helpers it needs and works alongside them; all draw part numbers
 * from one atomic counter. It then waits until the last helper has checked out.
 */
#include "bridges/send_pool.h"

#include <pthread.h>

#include <algorithm>

namespace bridges {

struct SendPool::Worker {
    std::mutex lock;
    std::condition_variable signal;
    bool go = false, stop = false; // under lock
    std::thread thread;
};

SendPool::SendPool(size_t maxThreads, std::string threadName)
    : maxThreads_(maxThreads < 1 ? 1 : maxThreads), threadName_(std::move(threadName)) {}

SendPool::~SendPool() {
    for (auto &worker : workers_) {
        {
            std::lock_guard guard(worker->lock);
            worker->stop = true;
        }
        worker->signal.notify_one();
        worker->thread.join();
    }
}

void SendPool::TakeParts() {
    // Each fetch_add hands out a different index, so no part runs twice; a thread stops at its
    // first index past the end.
    for (size_t i; (i = next_.fetch_add(1)) < parts_;)
        (*part_)(i);
}

void SendPool::Work(Worker &worker) {
    // Linux refuses thread names longer than 15 characters.
    pthread_setname_np(pthread_self(), threadName_.substr(0, 15).c_str());
    for (;;) {
        {
            std::unique_lock guard(worker.lock);
            worker.signal.wait(guard, [&] { return worker.go || worker.stop; });
            if (worker.stop)
                return;
            worker.go = false;
        }
        TakeParts();
        std::lock_guard guard(doneLock_);
        if (--busy_ == 0)
            doneSignal_.notify_one();
    }
}

void SendPool::Run(size_t parts, const std::function<void(size_t)> &part) {
    if (parts == 0)
        return;
    // The caller is one of the threads: 3 parts with a limit of 8 need 2 helpers.
    const size_t helpers = std::min(parts, maxThreads_) - 1;
    if (helpers == 0) {
        for (size_t i = 0; i < parts; ++i)
            part(i);
        return;
    }
    while (workers_.size() < helpers) {
        workers_.push_back(std::make_unique<Worker>());
        Worker *worker = workers_.back().get();
        worker->thread = std::thread([this, worker] { Work(*worker); });
    }
    part_ = &part;
    parts_ = parts;
    next_.store(0);
    {
        std::lock_guard guard(doneLock_);
        // Set before any go, or a quick helper would decrement a stale count.
        busy_ = helpers;
    }
    for (size_t k = 0; k < helpers; ++k) {
        Worker &worker = *workers_[k];
        {
            std::lock_guard guard(worker.lock);
            worker.go = true;
        }
        worker.signal.notify_one();
    }
    TakeParts();
    std::unique_lock guard(doneLock_);
    // Helpers may still be running parts through part_, which points at the caller's function.
    doneSignal_.wait(guard, [&] { return busy_ == 0; });
}

} // namespace bridges
