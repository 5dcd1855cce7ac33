// SPDX-License-Identifier: MIT
#include "fileworker.h"

#include <QObject>
#include <algorithm>
#include <utility>

// Post and the destructor change the queue under lock_, and Run, on thread_, takes one job at a
// time from its front. The thread starts in this initializer and uses the lock, the queue and
// ending_ at once, so thread_ must stay the last member declared.
amxFileWorker::amxFileWorker() : thread_([this] { Run(); }) {}

amxFileWorker::~amxFileWorker() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        ending_ = true;
        jobs_.clear();
    }
    wake_.notify_one();
    thread_.join();
}

void amxFileWorker::Post(std::function<void()> job, int kind) {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (kind != kKeep) {
            // With an input look and then an output look waiting, a new input look removes the
            // first and goes in behind the second.
            jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                       [kind](const Job& waiting) { return waiting.kind == kind; }),
                        jobs_.end());
        }
        jobs_.push_back({std::move(job), kind});
    }
    wake_.notify_one();
}

void amxFileWorker::Run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return ending_ || !jobs_.empty(); });
            if (ending_) {
                return;
            }
            job = std::move(jobs_.front().run);
            jobs_.pop_front();
        }
        // Called with lock_ released, so that Post does not wait for a job's disk work.
        job();
    }
}

void OnWindowThread(QObject* window, std::function<void()> work) {
#ifndef __clang_analyzer__
    QMetaObject::invokeMethod(window, std::move(work), Qt::QueuedConnection);
#else
    // The analyzer cannot see Qt's queue take the call it makes of `work`,
    // and calls it a leak.
    static_cast<void>(window);
    const std::function<void()> dropped = std::move(work);
#endif
}
