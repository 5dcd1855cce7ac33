// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "amxengine.h"
#include "faultinjection.h"
#include "faultscope.h"
#include "filelayer.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::TempDir;

using Names = std::vector<std::string>;
using Steps = std::vector<std::pair<long long, long long>>;

// A Windows version 4 script of three and a half watched pieces: its body
// is the sample body over and over, so that a byte out of place shows.
Bytes LargeScript() {
    // The product is taken before the division, which keeps the half piece: 7 / 2 on its own would
    // be 3.
    return amxtest::WholeFile(amxtest::WindowsV4Header(),
                              amxtest::SampleBody(amx::kWatchedReadPiece * 7 / 2));
}

// The expected sizes below rest on these two: a converted script keeps its body and only changes
// header, so it ends up 8 bytes longer.
constexpr long long kWindowsV4Header = 56;
constexpr long long kLinuxV4Header = 64;

struct Watch {
    Steps steps;
    volatile std::sig_atomic_t stop = 0;
    // Sets the stop flag once progress passes this many bytes (-1: never).
    long long stopAfter = -1;
};

// Called from within AmxConvert, with the Watch handed over as progressContext. The step is
// recorded before the stop flag is set, so the step that triggers a stop is in the list too.
void Told(void* context, long long done, long long total) {
    auto* watch = static_cast<Watch*>(context);
    watch->steps.emplace_back(done, total);
    if (watch->stopAfter >= 0 && done > watch->stopAfter) {
        watch->stop = 1;
    }
}

// With pieces of P bytes and a body of 3.5 P, the steps are 0, P, 2P, 3P and the whole input, then
// three for the write after the new header, then the total: nine in all.
TEST(Progress, ToldInPiecesOfTheReadAndThenOfTheWrite) {
    TempDir dir;
    const Bytes script = LargeScript();
    const std::string in = dir.File("in.amx");
    amxtest::WriteBytes(in, script);
    Watch watch;
    AmxConversion request;
    request.inPath = in.c_str();
    request.progress = Told;
    request.progressContext = &watch;
    request.stop = &watch.stop;
    AmxConversionResult result;
    AmxFailure failure;

    ASSERT_EQ(AmxConvert(request, &result, &failure), AMX_CONVERT_OK);

    const auto size = static_cast<long long>(script.size());
    const long long resultSize = size - kWindowsV4Header + kLinuxV4Header;
    const long long total = size + resultSize;
    const auto piece = static_cast<long long>(amx::kWatchedReadPiece);
    Steps expected;
    // Nothing yet, then each piece read (the last one short).
    for (long long done = 0; done < size; done += piece) {
        expected.emplace_back(done, total);
    }
    // The loop ends below the size, so the full size is told once even where it is a multiple of
    // the piece.
    expected.emplace_back(size, total);
    // Each piece of the body written after the new header.
    const long long body = size - kWindowsV4Header;
    // The new header gets no step of its own but counts with the first piece. The last, short
    // piece is left to the step below, since size + 64 + body is the total.
    for (long long written = piece; written < body; written += piece) {
        expected.emplace_back(size + kLinuxV4Header + written, total);
    }
    expected.emplace_back(total, total);
    EXPECT_EQ(watch.steps, expected);
    EXPECT_EQ(result.resultSize, resultSize);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

enum class When { BeforeStart, DuringRead, DuringWrite, AfterFlush };

struct StopCase {
    const char* name;
    When when;
    bool toNewFile;
    bool namedTemporary;  // as on a file system that cannot make unnamed files
    int code;
    int step;
};

// Found by GoogleTest through the argument's namespace; without it a failure would show the row as
// raw bytes.
void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class Stop : public testing::TestWithParam<StopCase> {};

TEST_P(Stop, LeavesTheInputAsItWasAndNothingBehind) {
    const StopCase& c = GetParam();
    TempDir dir;
    const Bytes script = LargeScript();
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    amxtest::WriteBytes(in, script);
    amx::testing::SetNamedTemporaryFiles(c.namedTemporary);

    Watch watch;
    const auto size = static_cast<long long>(script.size());
    switch (c.when) {
        case When::BeforeStart:
            watch.stop = 1;
            break;
        case When::DuringRead:
            // Half the input is about 1.75 pieces, so the flag is set at the step for two pieces,
            // with one and a half still unread.
            watch.stopAfter = size / 2;
            break;
        case When::DuringWrite:
            watch.stopAfter = size + size / 2;
            // Past the whole input by about 1.75 pieces: the step for the second written piece
            // sets the flag, with the rest of the body still to write.
            break;
        case When::AfterFlush:
            break;
    }
    // Null for the other moments, which makes the injector below do nothing for them.
    Watch* stopAtFlush = c.when == When::AfterFlush ? &watch : nullptr;
    amx::testing::SetFaultInjector([stopAtFlush](amxtest::Call call) {
        if (stopAtFlush != nullptr && call == amxtest::Call::Flush) {
            stopAtFlush->stop = 1;
        }
        // No call is made to fail, so the stop flag alone can end the conversion.
        return 0;
    });
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = c.toNewFile ? out.c_str() : nullptr;
    request.progress = Told;
    request.progressContext = &watch;
    request.stop = &watch.stop;
    AmxConversionResult result;
    AmxFailure failure;

    const int code = AmxConvert(request, &result, &failure);
    // The injector points at the local watch and must be gone before that is; the named
    // temporaries are switched back so that later tests do not inherit them.
    amx::testing::SetFaultInjector(nullptr);
    amx::testing::SetNamedTemporaryFiles(false);

    EXPECT_EQ(code, c.code);
    EXPECT_EQ(failure.step, c.step);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_INTERRUPTED);
    EXPECT_EQ(result.action, AMX_ACTION_NONE);
    EXPECT_EQ(amxtest::ReadBytes(in), script);
    // This holds for the rows with a new output as well: out.amx must not exist, not even in part.
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
    if (c.when == When::BeforeStart) {
        // Not even the first step, with nothing done yet, may be told.
        EXPECT_EQ(watch.steps, Steps());
    }
}

const StopCase kStopCases[] = {
    // Stopped before it began: no step was taken at all.
    {"BeforeStart", When::BeforeStart, false, false, AMX_CONVERT_CANNOT_WRITE, AMX_STEP_NONE},
    {"DuringReadInPlace", When::DuringRead, false, false, AMX_CONVERT_CANNOT_OPEN_INPUT,
     AMX_STEP_READ_INPUT},
    {"DuringReadToNewFile", When::DuringRead, true, false, AMX_CONVERT_CANNOT_OPEN_INPUT,
     AMX_STEP_READ_INPUT},
    {"DuringWriteInPlace", When::DuringWrite, false, false, AMX_CONVERT_CANNOT_WRITE,
     AMX_STEP_WRITE_OUTPUT},
    {"DuringWriteToNewFile", When::DuringWrite, true, false, AMX_CONVERT_CANNOT_WRITE,
     AMX_STEP_WRITE_OUTPUT},
    {"DuringWriteNamedTemporary", When::DuringWrite, false, true, AMX_CONVERT_CANNOT_WRITE,
     AMX_STEP_WRITE_OUTPUT},
    {"AfterFlushInPlace", When::AfterFlush, false, false, AMX_CONVERT_CANNOT_WRITE,
     AMX_STEP_REPLACE},
    {"AfterFlushToNewFile", When::AfterFlush, true, false, AMX_CONVERT_CANNOT_WRITE,
     AMX_STEP_REPLACE},
    {"AfterFlushNamedTemporary", When::AfterFlush, true, true, AMX_CONVERT_CANNOT_WRITE,
     AMX_STEP_REPLACE},
};

INSTANTIATE_TEST_SUITE_P(Engine, Stop, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase>& row) {
                             // The names become part of the test names, so they must be unique and
                             // made of letters, digits and underscores.
                             return std::string(row.param.name);
                         });

}  // namespace
