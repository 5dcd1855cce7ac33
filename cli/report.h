// SPDX-License-Identifier: MIT
// What amxconvert tells: a line per file on standard output or standard
// error, the counts of a batch, and its closing summary.
#ifndef AMX_REPORT_H
#define AMX_REPORT_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "amxengine.h"
#include "options.h"
#include "progress.h"

namespace amxcli {

const char* LayoutName(int layout);

// The line of a file that failed, after "amxconvert: ": the name at fault
// (the output's where the output is), why, and what became of the file.
std::string FailureLine(const std::string& file, const std::string& output,
                        const AmxFailure& failure, const AmxConversionResult& result);

// Standard output and standard error, remembering whether any write failed:
// a report that did not reach its reader is a failure.
class Report {
public:
    void Out(const std::string& line) { Write(stdout, line); }
    void Err(const std::string& line) { Write(stderr, "amxconvert: " + line); }

    // A counter on standard error while a long batch runs, only where a
    // person watches it.
    void StartProgress(std::size_t total, bool quiet);
    void Progress(std::size_t done);
    void EndProgress();

    // Flushes both streams; false when anything written was lost.
    bool Finish();

private:
    void Write(std::FILE* stream, const std::string& line);

    bool outFailed_ = false;
    bool errFailed_ = false;
    std::unique_ptr<ProgressLine> progress_;
};

struct Totals {
    int converted = 0;
    int skipped = 0;
    int failed = 0;
    int notInLayout = 0;  // --check
    int damaged = 0;      // --check: the header does not describe the file
    int notDone = 0;      // left when the batch was stopped
};

// The line that ends a batch of more than one file, unless -q.
void PrintSummary(const Options& options, const Totals& totals, Report& report);

}  // namespace amxcli

#endif  // AMX_REPORT_H
