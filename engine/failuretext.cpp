// SPDX-License-Identifier: MIT
#include <string>

#include "amxengine.h"
#include "filelayer.h"

std::string AmxSystemErrorText(int systemError) { return amx::SystemErrorText(systemError); }

std::string AmxFailureText(const AmxFailure& failure) {
    const bool output = failure.step >= AMX_STEP_OPEN_OUTPUT;
    switch (failure.problem) {
        case AMX_PROBLEM_NONE:
            return "no failure";
        case AMX_PROBLEM_NOT_FOUND:
            return output ? "the folder does not exist" : "does not exist";
        case AMX_PROBLEM_IS_FOLDER:
            return output ? "the output is a folder" : "is a folder";
        case AMX_PROBLEM_NOT_REGULAR:
            return output ? "the output is not a regular file" : "is not a regular file";
        case AMX_PROBLEM_NOT_AMX:
            return "is not an AMX file";
        case AMX_PROBLEM_BAD_VERSION:
            return "is an AMX file of an unsupported version";
        case AMX_PROBLEM_TOO_SHORT:
            return "is too short to be an AMX file";
        case AMX_PROBLEM_TOO_LARGE:
            return "is too large: an AMX file stays below 2 GiB in both layouts";
        case AMX_PROBLEM_CHANGED:
            return output ? "was changed by another program during the conversion"
                          : "changed since it was checked";
        case AMX_PROBLEM_SAME_AS_INPUT:
            return "the output is the input file itself";
        case AMX_PROBLEM_NO_MEMORY:
            return "not enough memory to read the file";
        case AMX_PROBLEM_NO_INPUT:
            return "no file given";
        case AMX_PROBLEM_LINK_LOOP:
            return "symbolic links lead round in a circle";
        case AMX_PROBLEM_INTERRUPTED:
            return "interrupted before it was converted";
        default:
            break;
    }
    const std::string reason = AmxSystemErrorText(failure.systemError);
    switch (failure.step) {
        case AMX_STEP_OPEN_INPUT:
            return "cannot open: " + reason;
        case AMX_STEP_READ_INPUT:
            return "cannot read: " + reason;
        case AMX_STEP_FLUSH_FOLDER:
            return "converted, but cannot flush its folder to disk: " + reason;
        default:
            return "cannot write: " + reason;
    }
}
