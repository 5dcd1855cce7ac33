// SPDX-License-Identifier: MIT
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "amxengine.h"
#include "console.h"
#include "quote.h"

namespace amxcli {

const char* LayoutName(int layout) { return AmxLayoutName(layout); }

namespace {

// Where another program wrote into a file as it was put in place, the file
// kept beside the name rather than removed.
std::string KeptLine(const AmxConversionResult& result) {
    // Nothing was kept, so nothing is added; callers can append the result without a test.
    if (result.keptAs.empty()) {
        return std::string();
    }
    return (result.keptIsConverted
                ? "; the converted file, which another program opened for writing, is kept "
                  "beside it as "
                : "; the file it replaced is kept beside it as ") +
           QuoteName(result.keptAs);
}

}  // namespace

// The order of the tests matters: the first that matches decides which name leads the line and
// what is said about the file's state. The comparisons of steps rely on the order of the AMX_STEP
// values.
std::string FailureLine(const std::string& file, const std::string& output,
                        const AmxFailure& failure, const AmxConversionResult& result) {
    const std::string reason = AmxFailureText(failure);
    // Tested first, so that a failure at this step never claims that a file was left unchanged.
    if (failure.step == AMX_STEP_FLUSH_FOLDER) {
        return QuoteName(output.empty() ? file : output) + ": " + reason;
    }
    // Limited to the early steps, so that something not found later on is not reported as a
    // missing input.
    if (failure.step <= AMX_STEP_CHECK_INPUT && failure.problem == AMX_PROBLEM_NOT_FOUND) {
        return QuoteName(file) + ": " + reason;
    }
    // From the opening of the output on, the trouble is with OUT, so its name leads and FILE is
    // mentioned only as unchanged.
    if (!output.empty() && failure.step >= AMX_STEP_OPEN_OUTPUT) {
        return QuoteName(output) + ": " + reason + KeptLine(result) + "; " + QuoteName(file) +
               " was left unchanged";
    }
    // Another program's doing, which the reason says: the file is as it left it.
    if (failure.problem == AMX_PROBLEM_IN_USE || failure.problem == AMX_PROBLEM_BEING_WRITTEN) {
        return QuoteName(file) + ": " + reason + "; left unchanged";
    }
    // The name holds what another program put or wrote there, as the reason
    // says: not the file as it was.
    if (failure.problem == AMX_PROBLEM_REPLACED ||
        failure.problem == AMX_PROBLEM_WRITTEN_AS_REPLACED) {
        return QuoteName(file) + ": " + reason + KeptLine(result);
    }
    return QuoteName(file) + ": " + reason + "; the file was left unchanged" + KeptLine(result);
}

void Report::StartProgress(std::size_t total, bool quiet) {
    // Without a terminal on standard error no counter is made, so logs and pipes get no carriage
    // returns. The other methods take a null progress_ to mean that there is none.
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
        // ProgressLine does not erase itself when destroyed, so the line is cleared before it is
        // dropped.
        progress_->Clear();
    }
    progress_.reset();
}

bool Report::Finish() {
    // Buffered output may fail only when it is flushed, on a full disk for example; ferror also
    // catches a failure from an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        // When only ferror tells of the failure, errno may be 0, and EIO stands in for the lost
        // reason.
        const int error = errno != 0 ? errno : EIO;
        if (!outFailed_) {
            std::fprintf(stderr, "amxconvert: cannot write the standard output: %s\n",
                         std::strerror(error));
        }
        outFailed_ = true;
    }
    // There is nowhere left to report this failure, so only the result shows it.
    if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
        errFailed_ = true;
    }
    return !outFailed_ && !errFailed_;
}

void Report::Write(std::FILE* stream, const std::string& line) {
    if (progress_) {
        std::fflush(stdout);
        // Erased so that the line does not land on top of the counter, which the next Update draws
        // again.
        progress_->Clear();
    }
    errno = 0;
    // The newline is added here, so callers pass lines without one. A failure is only noted and
    // comes out in Finish's result.
    if (!WriteText(stream, line + "\n")) {
        (stream == stdout ? outFailed_ : errFailed_) = true;
    }
}

void PrintSummary(const Options& options, const Totals& totals, Report& report) {
    const int total =
        totals.converted + totals.skipped + totals.failed + totals.notInLayout + totals.damaged;
    // A single file's own line already says everything a summary would.
    if (options.quiet || total <= 1 || options.mode == Mode::Info || options.mode == Mode::Dump) {
        return;
    }
    if (options.mode == Mode::Check) {
        const std::string layout = LayoutName(options.targetLayout);
        const std::string damaged =
            totals.damaged > 0 ? std::to_string(totals.damaged) + " damaged, " : std::string();
        // "all" needs all three counts at zero. With 10 files, 3 in the other layout and 1 failed,
        // the line starts "3 of 10 files are not in" and ends "1 could not be checked"; damaged
        // files are mentioned only when there are some.
        report.Out(totals.notInLayout + totals.failed + totals.damaged == 0
                       ? "all " + std::to_string(total) + " files are in the " + layout + " layout"
                       : std::to_string(totals.notInLayout) + " of " + std::to_string(total) +
                             " files are not in the " + layout + " layout, " + damaged +
                             std::to_string(totals.failed) + " could not be checked");
        return;
    }
    // A dry run changes only the wording: "3 to convert, 1 skipped, 0 failed".
    report.Out(
        std::to_string(totals.converted) + (options.dryRun ? " to convert, " : " converted, ") +
        std::to_string(totals.skipped) + " skipped, " + std::to_string(totals.failed) + " failed");
}

}  // namespace amxcli
