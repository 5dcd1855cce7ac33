// SPDX-License-Identifier: MIT
// The one thread on which the window reads and writes files, so that a large
// file or a slow disk never holds up the window: jobs run one after another,
// and a detection that a newer one replaces before it began is never run.
#ifndef AMX_FILEWORKER_H
#define AMX_FILEWORKER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class amxFileWorker {
public:
    amxFileWorker();
    // Waits for the job at hand; jobs not yet begun are dropped.
    ~amxFileWorker();
    amxFileWorker(const amxFileWorker&) = delete;
    amxFileWorker& operator=(const amxFileWorker&) = delete;

    // Queues `job`. A replaceable job takes the place of a replaceable job
    // that has not begun yet.
    void Post(std::function<void()> job, bool replaceable);

private:
    struct Job {
        std::function<void()> run;
        bool replaceable;
    };
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

#endif  // AMX_FILEWORKER_H
