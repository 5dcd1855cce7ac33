// SPDX-License-Identifier: MIT
#include "progress.h"

#include <string>

// start_ calls now_, so now_ must stay declared before it in the class: members are initialised in
// that order.
ProgressLine::ProgressLine(std::FILE* terminal, std::size_t total, std::chrono::milliseconds delay,
                           Clock now)
    : terminal_(terminal), total_(total), delay_(delay), now_(std::move(now)), start_(now_()) {}

void ProgressLine::Update(std::size_t done) {
    const auto now = now_();
    // drawn_ means something only while shown_ is set. Clear resets shown_, so the next Update
    // redraws without waiting out the tenth of a second.
    if (now - start_ < delay_ || (shown_ && now - drawn_ < std::chrono::milliseconds(100))) {
        return;
    }
    const std::string line =
        "\r" + std::to_string(done) + " of " + std::to_string(total_) + " files";
    std::fputs(line.c_str(), terminal_);
    std::fflush(terminal_);
    drawn_ = now;
    shown_ = true;
}

void ProgressLine::Clear() {
    if (shown_) {
        // Back to the start of the line, and erase it.
        std::fputs("\r\033[K", terminal_);
        std::fflush(terminal_);
        shown_ = false;
    }
}
