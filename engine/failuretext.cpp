// SPDX-License-Identifier: MIT
// Every English text of a failure, as a tool prints it after a file's name
// and as the first interface's trace tells it, in one table per dimension:
// the problem, and for a problem the system's error explains, the step.
// A window that translates keeps its own words keyed by problem; these are
// what the command line and the trace say.
#include "failuretext.h"

#include <cstring>
#include <string>
#include <utility>

#include "amxengine.h"
#include "amxlayout.h"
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
    // The header's problems name their field and numbers (see Filled).
    {AMX_PROBLEM_WRONG_SIZE, "is damaged: its header says {value} bytes, the file has {size}",
     nullptr, "The amx file is damaged: its header gives another size.", nullptr},
    {AMX_PROBLEM_POSITION_OUTSIDE, "is damaged: the position of {field} lies outside the file",
     nullptr, "The amx file is damaged: a position in its header lies outside it.", nullptr},
    {AMX_PROBLEM_DOES_NOT_FIT,
     "cannot be written in the {layout} layout: {field} is {value}, more than its {bits} bits hold",
     nullptr, "A value of the header does not fit the other layout.", nullptr},
    {AMX_PROBLEM_READ_AS_OTHER,
     "cannot be written in the {layout} layout: it would then be read as {readAs}", nullptr,
     "The converted file would be read in another layout.", nullptr},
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

// A number with its thousands grouped by commas: "-40,000".
std::string Grouped(long long value) {
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    std::string digits;
    int inGroup = 0;
    do {
        if (inGroup == 3) {
            digits.insert(digits.begin(), ',');
            inGroup = 0;
        }
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
        ++inGroup;
    } while (magnitude != 0);
    return negative ? "-" + digits : digits;
}

std::string LayoutText(int layout) {
    const char* name = AmxLayoutName(layout);
    return name != nullptr ? name : "another";
}

// The field of a header's problem in a sentence ("table 2"); its name as
// the header has it where the table lacks it.
std::string FieldText(const char* name) {
    if (name == nullptr) {
        return "a field";
    }
    for (const amx::HeaderField& field : amx::kHeaderFields) {
        if (std::strcmp(field.name, name) == 0) {
            return field.spoken;
        }
    }
    return name;
}

// `words` with each {name} replaced by what the failure's header fault says.
std::string Filled(const char* words, const AmxHeaderFault& fault) {
    const std::pair<const char*, std::string> values[] = {
        {"{value}", Grouped(fault.value)},      {"{size}", Grouped(fault.fileSize)},
        {"{field}", FieldText(fault.field)},    {"{bits}", std::to_string(fault.bits)},
        {"{layout}", LayoutText(fault.layout)}, {"{readAs}", LayoutText(fault.readAs)},
    };
    std::string text = words;
    for (const auto& [name, value] : values) {
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size())) {
            text.replace(at, std::strlen(name), value);
        }
    }
    return text;
}

}  // namespace

std::string AmxSystemErrorText(int systemError) { return amx::SystemErrorText(systemError); }

std::string AmxUserName(unsigned long long user) { return amx::AccountName(user, false); }

std::string AmxGroupName(unsigned long long group) { return amx::AccountName(group, true); }

std::string AmxFailureText(const AmxFailure& failure) {
    if (const ProblemWords* words = WordsOfProblem(failure.problem)) {
        return Filled(
            AtTheDestination(failure) && words->output != nullptr ? words->output : words->input,
            failure.header);
    }
    return std::string(WordsOfStep(failure.step).cannot) + ": " +
           AmxSystemErrorText(failure.systemError);
}

namespace amx {

bool NoFault(AmxFailure& failure, const HeaderFault& fault) {
    int problem = AMX_PROBLEM_NONE;
    switch (fault.kind) {
        case FaultKind::None:
            return true;
        case FaultKind::TooShort:
            problem = AMX_PROBLEM_TOO_SHORT;
            break;
        case FaultKind::WrongSize:
            problem = AMX_PROBLEM_WRONG_SIZE;
            break;
        case FaultKind::Outside:
            problem = AMX_PROBLEM_POSITION_OUTSIDE;
            break;
        case FaultKind::TooWide:
            problem = AMX_PROBLEM_DOES_NOT_FIT;
            break;
        case FaultKind::ReadAsOther:
            problem = AMX_PROBLEM_READ_AS_OTHER;
            break;
    }
    Fail(failure, AMX_STEP_CHECK_INPUT, problem);
    if (problem != AMX_PROBLEM_TOO_SHORT) {
        AmxHeaderFault& told = failure.header;
        told.field =
            fault.kind == FaultKind::ReadAsOther ? nullptr : kHeaderFields[fault.field].name;
        told.value = fault.value;
        told.fileSize = fault.length;
        told.bits = static_cast<int>(fault.bits);
        told.layout = fault.target != nullptr ? fault.target->code : 0;
        told.readAs = fault.readAs != nullptr ? fault.readAs->code : 0;
    }
    return false;
}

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
