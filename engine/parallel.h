// SPDX-License-Identifier: MIT
// Runs one step for many indices on a few threads, the calling one among
// them: how a batch prepares, flushes and commits its files side by side.
#ifndef AMX_PARALLEL_H
#define AMX_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "faultinjection.h"

namespace amx {

// Hands out the indices below `count`, in order, to every thread that works
// on them, until a step returns false: then no thread takes a further one.
template <typename Step>
class Steps {
public:
    Steps(std::size_t count, Step& step) : count_(count), step_(step) {}

    void Work() {
        while (going_) {
            const std::size_t i = next_++;
            if (i >= count_) {
                return;
            }
            if (!step_(i)) {
                going_ = false;
            }
        }
    }
    // How many steps were begun, once all are done: the first ones.
    std::size_t Begun() const { return next_.load() < count_ ? next_.load() : count_; }

private:
    const std::size_t count_;
    Step& step_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> going_{true};
};

// Calls `step(i)` for the indices below `count`, in order, on up to
// `threads` threads, until a step returns false: then no thread takes a
// further index. Returns when every step begun is done, with how many were
// begun; those are the first ones. A thread that cannot be started (a limit
// on threads or address space) leaves the work to those that could, down to
// the calling thread alone.
template <typename Step>
std::size_t OnThreadsWhile(std::size_t count, unsigned threads, Step step) {
    Steps<Step> steps(count, step);
    const auto work = [&steps] { steps.Work(); };
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads && i < count; ++i) {
        if (InjectedFault(testing::Call::StartThread) != 0) {
            break;
        }
        try {
            helpers.emplace_back(work);
        } catch (const std::exception&) {  // std::system_error, or no memory for it
            break;
        }
    }
    work();
    for (std::thread& helper : helpers) {
        helper.join();
    }
    return steps.Begun();
}

// Calls `step(i)` once for every `i` below `count`, on up to `threads`
// threads, and returns when all are done.
template <typename Step>
void OnThreads(std::size_t count, unsigned threads, Step step) {
    OnThreadsWhile(count, threads, [&step](std::size_t i) {
        step(i);
        return true;
    });
}

// Threads kept from one run to the next, for as long as their owner (a
// batch) lives: its groups are not each worth starting threads for.
class Workers {
public:
    explicit Workers(unsigned threads) : threads_(threads > 0 ? threads : 1) {}
    ~Workers() {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            quitting_ = true;
        }
        wake_.notify_all();
        for (std::thread& helper : helpers_) {
            helper.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned threads() const { return threads_; }

    // As OnThreadsWhile, on the kept threads and the calling one.
    template <typename Step>
    std::size_t RunWhile(std::size_t count, Step step) {
        Steps<Step> steps(count, step);
        const std::function<void()> work = [&steps] { steps.Work(); };
        Grow(count);
        // Only as many helpers are woken as there are steps for them.
        const std::size_t helping = std::min(helpers_.size(), count > 0 ? count - 1 : 0);
        std::unique_lock<std::mutex> lock(mutex_);
        const bool shared = helping > 0;
        if (shared) {
            job_ = &work;
            slots_ = helping;
            busy_ = helping;
            lock.unlock();
            for (std::size_t i = 0; i < helping; ++i) {
                wake_.notify_one();
            }
        } else {
            lock.unlock();
        }
        work();
        if (shared) {
            lock.lock();
            done_.wait(lock, [this] { return busy_ == 0; });
            job_ = nullptr;
        }
        return steps.Begun();
    }

    template <typename Step>
    void Run(std::size_t count, Step step) {
        RunWhile(count, [&step](std::size_t i) {
            step(i);
            return true;
        });
    }

private:
    // Starts helpers up to what `count` steps can use. One that cannot be
    // started leaves the work to those that could, down to the caller alone.
    void Grow(std::size_t count) {
        const std::size_t wanted = std::min<std::size_t>(threads_ - 1, count > 0 ? count - 1 : 0);
        while (helpers_.size() < wanted && !stuck_) {
            if (InjectedFault(testing::Call::StartThread) != 0) {
                stuck_ = true;
                break;
            }
            try {
                helpers_.emplace_back([this] { Serve(); });
            } catch (const std::exception&) {  // std::system_error, or no memory for it
                stuck_ = true;
            }
        }
    }

    // A helper that takes a slot runs the job; one that finds the job done
    // by the others when it gets to it just gives its slot back.
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            wake_.wait(lock, [&] { return quitting_ || slots_ > 0; });
            if (quitting_) {
                return;
            }
            --slots_;
            const std::function<void()>* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--busy_ == 0) {
                done_.notify_one();
            }
        }
    }

    const unsigned threads_;
    std::vector<std::thread> helpers_;
    bool stuck_ = false;  // no more threads may be started
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void()>* job_ = nullptr;
    std::size_t slots_ = 0;  // helpers still to take the job
    std::size_t busy_ = 0;   // slots taken or to take whose run is not over
    bool quitting_ = false;
};

}  // namespace amx

#endif  // AMX_PARALLEL_H
