#include "tools/WorkPool.h"

#include "platform/System.h"

#include <algorithm>
#include <atomic>

namespace korvun {

namespace {
// Negative: no cap.
std::atomic<long> threadLimit{-1};
} // namespace

unsigned WorkPool::threadsFor(std::size_t jobs) {
    std::size_t threads = std::min<std::size_t>(platform::availableProcessors(), jobs);
    if (const long limit = threadLimit.load(); limit >= 0)
        threads = std::min(threads, static_cast<std::size_t>(limit));
    return static_cast<unsigned>(threads);
}

void WorkPool::limitThreads(std::optional<unsigned> limit) {
    threadLimit = limit ? static_cast<long>(*limit) : -1;
}

WorkPool::WorkPool(unsigned threads) {
    for (unsigned i = 0; i < std::max(1u, threads); ++i)
        threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void WorkPool::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

} // namespace korvun
