// SPDX-License-Identifier: MIT
// The one thread on which the window reads and writes files, so that a large
// file or a slow disk never holds up the window: jobs run one after another,
// and a look that a newer one of its kind replaces before it began is never
// run.
#ifndef AMX_FILEWORKER_H
#define AMX_FILEWORKER_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

class amxFileWorker {
public:
    amxFileWorker();
    // Waits for the job at hand; jobs not yet begun are dropped.
    ~amxFileWorker();
    amxFileWorker(const amxFileWorker&) = delete;
    amxFileWorker& operator=(const amxFileWorker&) = delete;

    // Jobs of a kind other than kKeep take the place of a job of the same
    // kind that has not begun yet.
    static constexpr int kKeep = 0;
    // The window's looks at what its fields name: the input field's, and
    // the output field's (a file, or the list's folder: one field).
    static constexpr int kInputLook = 1;
    static constexpr int kOutputLook = 2;
    // Queues `job`.
    void Post(std::function<void()> job, int kind = kKeep);

private:
    struct Job {
        std::function<void()> run;
        int kind;
    };
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

// Hands `work` from the worker to the thread of `window`, to be done there
// soon; work for a window that is gone by then goes with it.
void OnWindowThread(QObject* window, std::function<void()> work);

#endif  // AMX_FILEWORKER_H
