// SPDX-License-Identifier: MIT
// A one-line counter of files done, for a terminal, while a long batch runs.
#ifndef AMX_PROGRESS_H
#define AMX_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>

class ProgressLine {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `terminal` once the batch has run for `delay`, at most every
    // tenth of a second; `now` tells the time.
    ProgressLine(std::FILE* terminal, std::size_t total, std::chrono::milliseconds delay,
                 Clock now = std::chrono::steady_clock::now);

    void Update(std::size_t done);
    // Removes the line, so that other output starts on a clean line; the next
    // Update draws it again.
    void Clear();

private:
    std::FILE* terminal_;
    std::size_t total_;
    std::chrono::milliseconds delay_;
    Clock now_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_{};
    bool shown_ = false;
};

#endif  // AMX_PROGRESS_H
