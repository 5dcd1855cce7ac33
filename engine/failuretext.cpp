// SPDX-License-Identifier: MIT
// Every English text of a failure, as a tool prints it after a file's name
// and as the first interface's trace tells it, in one table per dimension:
// the problem, and for a problem the system's error explains, the step.
// A window that translates keeps its own words keyed by problem; these are
// what the command line and the trace say.
#include "failuretext.h"

#include <string>

#include "amxengine.h"
#include "filelayer.h"

namespace {

struct ProblemWords {
    int problem;
    // After the name of the file read; and where the destination is at
    // fault (from AMX_STEP_OPEN_OUTPUT on), when that reads differently.
    const char* input;
    const char* output;
    // The trace of the first interface, for a failure of the input and of
    // the destination; null: the step's trace.
    const char* inputTrace;
    const char* outputTrace;
};

// A problem the system's error explains has no words here: its step's
// words and the system's own follow.
// clang-format off
constexpr ProblemWords kProblems[] = {
    {AMX_PROBLEM_NONE, "no failure", nullptr, nullptr, nullptr},
    {AMX_PROBLEM_NOT_FOUND, "does not exist", "the folder does not exist", nullptr, nullptr},
    {AMX_PROBLEM_IS_FOLDER, "is a folder", "the output is a folder", nullptr, nullptr},
    {AMX_PROBLEM_NOT_REGULAR, "is not a regular file", "the output is not a regular file",
     nullptr, nullptr},
    {AMX_PROBLEM_NOT_AMX, "is not an AMX file", nullptr,
     "The file has no valid AMX header.", "The file has no valid AMX header."},
    {AMX_PROBLEM_BAD_VERSION, "is an AMX file of an unsupported version", nullptr,
     "The amx file has the wrong version.", "The amx file has the wrong version."},
    {AMX_PROBLEM_TOO_SHORT, "is too short to be an AMX file", nullptr,
     "The input file is too short to be an AMX file.",
     "The input file is too short to be an AMX file."},
    {AMX_PROBLEM_TOO_LARGE, "is too large: an AMX file stays below 2 GiB in both layouts", nullptr,
     "The file is too large to be an AMX file.", "The file is too large to be an AMX file."},
    {AMX_PROBLEM_CHANGED, "changed since it was checked",
     "was changed by another program during the conversion",
     "The input file changed since it was checked.", nullptr},
    {AMX_PROBLEM_SAME_AS_INPUT, "the output is the input file itself", nullptr,
     "The output file is the input file.", "The output file is the input file."},
    // The trace's words, misspelling included, are what callers of the
    // first interface have always been shown.
    {AMX_PROBLEM_NO_MEMORY, "not enough memory to read the file", nullptr,
     "You are suffering form severe memory shortage.\nBuy a new computer.",
     "You are suffering form severe memory shortage.\nBuy a new computer."},
    {AMX_PROBLEM_NO_INPUT, "no file given", nullptr, "", ""},  // "": refused without a trace
    {AMX_PROBLEM_LINK_LOOP, "symbolic links lead round in a circle", nullptr, nullptr, nullptr},
    {AMX_PROBLEM_INTERRUPTED, "interrupted before it was converted", nullptr, nullptr, nullptr},
    {AMX_PROBLEM_UNKNOWN_LAYOUT, "asks for a layout this engine does not know", nullptr,
     "The target layout is unknown.", "The target layout is unknown."},
    {AMX_PROBLEM_IN_USE, "is in use by another program", nullptr,
     "The file is in use by another program.", "The output file is in use by another program."},
    {AMX_PROBLEM_BEING_WRITTEN, "is being written by another program", nullptr,
     "The file is being written by another program.", nullptr},
    {AMX_PROBLEM_REPLACED,
     "was replaced by another program during the conversion, and holds that program's file now",
     nullptr, "The file was replaced by another program.", nullptr},
    {AMX_PROBLEM_WRITTEN_AS_REPLACED,
     "was opened for writing by another program as it was replaced, and holds the converted file "
     "with what that program writes",
     nullptr, "The converted file was opened for writing by another program.", nullptr},
};

struct StepWords {
    int step;
    const char* cannot;  // before the system's words: "cannot open: No such device"
    const char* trace;
};

// The first row stands for any step not listed.
constexpr StepWords kSteps[] = {
    {AMX_STEP_NONE, "cannot write", "The conversion failed."},
    {AMX_STEP_OPEN_INPUT, "cannot open", "Could not open input file."},
    {AMX_STEP_READ_INPUT, "cannot read", "Could not read the input file."},
    {AMX_STEP_OPEN_OUTPUT, "cannot write", "Could not create the output file."},
    {AMX_STEP_WRITE_OUTPUT, "cannot write", "Could not write the output file."},
    {AMX_STEP_REPLACE, "cannot write", "Could not replace the output file."},
    {AMX_STEP_FLUSH_FOLDER, "converted, but cannot flush its folder to disk",
     "Could not flush the output file's folder."},
};
// clang-format on

const ProblemWords* WordsOfProblem(int problem) {
    for (const ProblemWords& words : kProblems) {
        if (words.problem == problem) {
            return &words;
        }
    }
    return nullptr;
}

const StepWords& WordsOfStep(int step) {
    for (const StepWords& words : kSteps) {
        if (words.step == step) {
            return words;
        }
    }
    return kSteps[0];
}

bool AtTheDestination(const AmxFailure& failure) { return failure.step >= AMX_STEP_OPEN_OUTPUT; }

}  // namespace

std::string AmxSystemErrorText(int systemError) { return amx::SystemErrorText(systemError); }

std::string AmxFailureText(const AmxFailure& failure) {
    if (const ProblemWords* words = WordsOfProblem(failure.problem)) {
        return AtTheDestination(failure) && words->output != nullptr ? words->output : words->input;
    }
    return std::string(WordsOfStep(failure.step).cannot) + ": " +
           AmxSystemErrorText(failure.systemError);
}

namespace amx {

const char* TraceText(const AmxFailure& failure) {
    if (const ProblemWords* words = WordsOfProblem(failure.problem)) {
        const char* trace = AtTheDestination(failure) ? words->outputTrace : words->inputTrace;
        if (trace != nullptr) {
            return *trace != '\0' ? trace : nullptr;
        }
    }
    return WordsOfStep(failure.step).trace;
}

}  // namespace amx
