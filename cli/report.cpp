// SPDX-License-Identifier: MIT
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "amxengine.h"
#include "console.h"

namespace amxcli {

const char* LayoutName(int layout) { return AmxLayoutName(layout); }

void Report::StartProgress(std::size_t total, bool quiet) {
    if (!quiet && total > 1 && ::isatty(2) != 0) {
        progress_ = std::make_unique<ProgressLine>(stderr, total, std::chrono::seconds(1));
    }
}

void Report::Progress(std::size_t done) {
    if (progress_) {
        progress_->Update(done);
    }
}

void Report::EndProgress() {
    if (progress_) {
        progress_->Clear();
    }
    progress_.reset();
}

bool Report::Finish() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        if (!outFailed_) {
            std::fprintf(stderr, "amxconvert: cannot write the standard output: %s\n",
                         std::strerror(error));
        }
        outFailed_ = true;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
        errFailed_ = true;
    }
    return !outFailed_ && !errFailed_;
}

void Report::Write(std::FILE* stream, const std::string& line) {
    if (progress_) {
        std::fflush(stdout);
        progress_->Clear();
    }
    errno = 0;
    if (!WriteText(stream, line + "\n")) {
        (stream == stdout ? outFailed_ : errFailed_) = true;
    }
}

void PrintSummary(const Options& options, const Totals& totals, Report& report) {
    const int total =
        totals.converted + totals.skipped + totals.failed + totals.notInLayout + totals.damaged;
    if (options.quiet || total <= 1 || options.mode == Mode::Info || options.mode == Mode::Dump) {
        return;
    }
    if (options.mode == Mode::Check) {
        const std::string layout = LayoutName(options.targetLayout);
        const std::string damaged =
            totals.damaged > 0 ? std::to_string(totals.damaged) + " damaged, " : std::string();
        report.Out(totals.notInLayout + totals.failed + totals.damaged == 0
                       ? "all " + std::to_string(total) + " files are in the " + layout + " layout"
                       : std::to_string(totals.notInLayout) + " of " + std::to_string(total) +
                             " files are not in the " + layout + " layout, " + damaged +
                             std::to_string(totals.failed) + " could not be checked");
        return;
    }
    report.Out(
        std::to_string(totals.converted) + (options.dryRun ? " to convert, " : " converted, ") +
        std::to_string(totals.skipped) + " skipped, " + std::to_string(totals.failed) + " failed");
}

}  // namespace amxcli
