// SPDX-License-Identifier: MIT
// The line amxconvert prints for a file that failed, one row per kind of
// failure: which name it is about, why, and what became of the file, which
// must be true (a file in place but not yet flushed was not "left
// unchanged"; one that another program replaced was not either).
#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "amxengine.h"
#include "report.h"

namespace {

struct LineCase {
    const char* name;
    const char* output;  // -o, or "" in place
    AmxFailure failure;
    const char* keptAs;
    bool keptIsConverted;
    const char* line;
};

void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }

class FailureLines : public testing::TestWithParam<LineCase> {};

TEST_P(FailureLines, SayWhatBecameOfTheFile) {
    const LineCase& row = GetParam();
    AmxConversionResult result;
    result.keptAs = row.keptAs;
    result.keptIsConverted = row.keptIsConverted;
    // "{system}": the system's own words for the row's error, whichever
    // system this is.
    std::string line = row.line;
    const std::size_t at = line.find("{system}");
    if (at != std::string::npos) {
        line.replace(at, 8, AmxSystemErrorText(row.failure.systemError));
    }
    EXPECT_EQ(amxcli::FailureLine("s.amx", row.output, row.failure, result), line);
}

AmxFailure Damaged() {
    AmxFailure failure{AMX_STEP_CHECK_INPUT, AMX_PROBLEM_WRONG_SIZE, 0};
    failure.header.field = "size";
    failure.header.value = 4056;
    failure.header.fileSize = 2028;
    return failure;
}

// clang-format off
const LineCase kLines[] = {
    {"Missing", "", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_NOT_FOUND, ENOENT}, "", false,
     "s.amx: does not exist"},
    {"Unwritable", "", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_SYSTEM, EACCES}, "", false,
     "s.amx: cannot write: {system}; the file was left unchanged"},
    {"OutputUnwritable", "out.amx", {AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, ENOSPC}, "", false,
     "out.amx: cannot write: {system}; s.amx was left unchanged"},
    {"InputUnreadableWithAnOutput", "out.amx", {AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, EIO}, "",
     false, "s.amx: cannot read: {system}; the file was left unchanged"},
    // In place already: only its durability is in doubt.
    {"FolderNotFlushed", "", {AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, EIO}, "", false,
     "s.amx: converted, but cannot flush its folder to disk: {system}"},
    {"OutputsFolderNotFlushed", "out.amx", {AMX_STEP_FLUSH_FOLDER, AMX_PROBLEM_SYSTEM, EIO}, "",
     false, "out.amx: converted, but cannot flush its folder to disk: {system}"},
    {"ChangedMeanwhile", "", {AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED, 0}, "", false,
     "s.amx: was changed by another program during the conversion; the file was left unchanged"},
    {"InUse", "", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_IN_USE, 0}, "", false,
     "s.amx: is in use by another program; left unchanged"},
    {"OutputInUse", "out.amx", {AMX_STEP_OPEN_OUTPUT, AMX_PROBLEM_IN_USE, 0}, "", false,
     "out.amx: is in use by another program; s.amx was left unchanged"},
    {"BeingWritten", "", {AMX_STEP_OPEN_INPUT, AMX_PROBLEM_BEING_WRITTEN, 0}, "", false,
     "s.amx: is being written by another program; left unchanged"},
    // The name holds another program's file: not "left unchanged".
    {"Replaced", "", {AMX_STEP_REPLACE, AMX_PROBLEM_REPLACED, 0}, "", false,
     "s.amx: was replaced by another program during the conversion, and holds that program's "
     "file now"},
    {"ReplacedWithTheFileAsItWasKept", "", {AMX_STEP_REPLACE, AMX_PROBLEM_REPLACED, 0},
     "s.amx.~1~", false,
     "s.amx: was replaced by another program during the conversion, and holds that program's "
     "file now; the file it replaced is kept beside it as s.amx.~1~"},
    {"WrittenAsReplaced", "", {AMX_STEP_REPLACE, AMX_PROBLEM_WRITTEN_AS_REPLACED, 0}, "s.amx.~1~",
     false,
     "s.amx: was opened for writing by another program as it was replaced, and holds the "
     "converted file with what that program writes; the file it replaced is kept beside it as "
     "s.amx.~1~"},
    {"ChangedWithTheConvertedFileKept", "", {AMX_STEP_REPLACE, AMX_PROBLEM_CHANGED, 0},
     "s.amx.~1~", true,
     "s.amx: was changed by another program during the conversion; the file was left unchanged; "
     "the converted file, which another program opened for writing, is kept beside it as "
     "s.amx.~1~"},
    {"Damaged", "", Damaged(), "", false,
     "s.amx: is damaged: its header says 4,056 bytes, the file has 2,028; the file was left "
     "unchanged"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, FailureLines, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& row) {
                             return row.param.name;
                         });

}  // namespace
