// SPDX-License-Identifier: MIT
// Runs one step for many indices on a few threads, the calling one among
// them: how a batch prepares, flushes and commits its files side by side.
#ifndef AMX_PARALLEL_H
#define AMX_PARALLEL_H

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

#include "faultinjection.h"

namespace amx {

// Calls `step(i)` for the indices below `count`, in order, on up to
// `threads` threads, until a step returns false: then no thread takes a
// further index. Returns when every step begun is done, with how many were
// begun; those are the first ones. A thread that cannot be started (a limit
// on threads or address space) leaves the work to those that could, down to
// the calling thread alone.
template <typename Step>
std::size_t OnThreadsWhile(std::size_t count, unsigned threads, Step step) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> going{true};
    const auto work = [&] {
        while (going) {
            const std::size_t i = next++;
            if (i >= count) {
                return;
            }
            if (!step(i)) {
                going = false;
            }
        }
    };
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
    return next.load() < count ? next.load() : count;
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

}  // namespace amx

#endif  // AMX_PARALLEL_H
