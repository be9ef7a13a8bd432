// A few threads that share one round of sends: the round is cut into parts (shards of a
// bridge's clients), the calling thread takes parts as the pool's threads do, and Run
// returns when every part is done, so the round's data is never touched by two rounds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bridges {

class SendPool {
public:
    // At most maxThreads threads work on a round, the caller included; the others are started
    // when a round first needs them and named threadName (for per-thread CPU figures).
    SendPool(size_t maxThreads, std::string threadName);
    ~SendPool(); // joins its threads; no Run may be in progress
    SendPool(const SendPool &) = delete;
    SendPool &operator=(const SendPool &) = delete;

    // Calls part(i) once for every i below parts, on the caller's thread and up to
    // maxThreads - 1 pool threads, each part on one thread; returns when all have returned.
    // One Run at a time (the caller's lock sees to it).
    void Run(size_t parts, const std::function<void(size_t)> &part);
    size_t MaxThreads() const { return maxThreads_; }

private:
    struct Worker;
    void Work(Worker &worker);
    void TakeParts();

    const size_t maxThreads_;
    const std::string threadName_;
    std::vector<std::unique_ptr<Worker>> workers_;
    const std::function<void(size_t)> *part_ = nullptr;
    size_t parts_ = 0;
    std::atomic<size_t> next_{0};
    std::mutex doneLock_;
    std::condition_variable doneSignal_;
    size_t busy_ = 0; // workers still in this round, under doneLock_
};

} // namespace bridges
