#include "platform/WorkPool.h"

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

void WorkPool::inShares(std::size_t count, std::size_t perThread,
                        const std::function<void(std::size_t, std::size_t)>& work) {
    const unsigned threads = threadsFor(count / std::max<std::size_t>(perThread, 1));
    if (threads < 2) {
        work(0, count);
        return;
    }
    WorkPool pool(threads);
    const std::size_t share = (count + threads - 1) / threads;
    for (std::size_t from = 0; from < count; from += share)
        pool.submit([&work, from, to = std::min(from + share, count)] { work(from, to); });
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
