#pragma once
// A few worker threads for work whose order cannot show: reading and hashing files, making
// working copies in the run's temporary folder. Jobs start in the order they were handed in;
// whoever waits for a result decides the order in which anything is reported.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace korvun {

class WorkPool {
  public:
    /// At most one thread per processor the process may use, and never more than jobs; 0 when
    /// there are no jobs or threads are limited to none (then everything is done in turn).
    static unsigned threadsFor(std::size_t jobs);
    /// Caps the threads of the pools made from now on; nullopt lifts the cap. For comparisons
    /// of a run with and without workers.
    static void limitThreads(std::optional<unsigned> limit);

    /// Runs work(from, to) over the items [0, count) in one share per thread, a share holding at
    /// least perThread items, and returns when every share is done. With a single share it
    /// runs in the calling thread. The work must not throw and must not report anything.
    static void inShares(std::size_t count, std::size_t perThread,
                         const std::function<void(std::size_t from, std::size_t to)>& work);

    explicit WorkPool(unsigned threads);
    /// Waits for the jobs already started; those not started yet still run first.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    /// Runs the job on a worker. The job must not throw and must not report anything.
    template <typename Job> std::future<std::invoke_result_t<Job>> submit(Job job) {
        using Result = std::invoke_result_t<Job>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        std::future<Result> result = task->get_future();
        enqueue([task] { (*task)(); });
        return result;
    }

  private:
    void enqueue(std::function<void()> job);
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace korvun
