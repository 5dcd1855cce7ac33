// SPDX-License-Identifier: MIT
#include "windowtexts.h"

#include <QCoreApplication>
#include <cerrno>

#include "amxengine.h"

namespace amxtexts {

namespace {

// The window's words for the engine's problems: the sentence of the
// information row when a file is chosen, and the reason line of a box after
// a conversion failed, for the file read and for the destination where that
// reads differently. Null: the row says the file cannot be read, with the
// system's words; the box gives the system's words alone, or none.
struct ProblemTexts {
    int problem;
    const char* refusal;
    const char* reason;
    const char* destinationReason;
};

// clang-format off
constexpr ProblemTexts kProblemTexts[] = {
    {AMX_PROBLEM_NONE, nullptr, "", nullptr},
    {AMX_PROBLEM_NOT_FOUND,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file does not exist."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "The file does not exist"),
     QT_TRANSLATE_NOOP("amxConverterDialog", "The folder does not exist")},
    {AMX_PROBLEM_IS_FOLDER,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "This is a folder. Press Enter to list the AMX files it holds."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is a folder"), nullptr},
    {AMX_PROBLEM_NOT_REGULAR,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This is not a regular file."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is not a regular file"), nullptr},
    {AMX_PROBLEM_NOT_AMX,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file is not an AMX file."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is not an AMX file"), nullptr},
    {AMX_PROBLEM_BAD_VERSION,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This AMX version is not supported."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "Its AMX version is not supported"), nullptr},
    {AMX_PROBLEM_TOO_SHORT,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file is too short to be an AMX file."),
     "", nullptr},
    {AMX_PROBLEM_TOO_LARGE,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file is too large to be an AMX file."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It would be too large for an AMX file"), nullptr},
    {AMX_PROBLEM_CHANGED,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file changed while it was read."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is no longer the file that was checked"),
     QT_TRANSLATE_NOOP("amxConverterDialog", "Another program changed it during the conversion")},
    {AMX_PROBLEM_SAME_AS_INPUT, nullptr,
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is the input file itself"), nullptr},
    {AMX_PROBLEM_NO_MEMORY,
     QT_TRANSLATE_NOOP("amxConverterDialog", "There is not enough memory to read this file."),
     "", nullptr},
};
// clang-format on

const ProblemTexts* TextsOf(int problem) {
    for (const ProblemTexts& texts : kProblemTexts) {
        if (texts.problem == problem) {
            return &texts;
        }
    }
    return nullptr;
}

}  // namespace

QString Translated(const char* text) {
    return *text != '\0' ? QCoreApplication::translate("amxConverterDialog", text) : QString();
}

// The engine's texts are the system's bytes on POSIX systems and UTF-8 on
// Windows.
QString SystemText(int systemError) {
#ifdef _WIN32
    return QString::fromUtf8(AmxSystemErrorText(systemError).c_str());
#else
    return QString::fromLocal8Bit(AmxSystemErrorText(systemError).c_str());
#endif
}

QString LayoutWord(int layout) { return QString::fromUtf8(AmxLayoutName(layout)); }

bool StillBeingTyped(const AmxFailure& failure) {
    if (failure.step != AMX_STEP_OPEN_INPUT) {
        return false;
    }
    return failure.problem == AMX_PROBLEM_NOT_FOUND || failure.problem == AMX_PROBLEM_IS_FOLDER ||
           (failure.problem == AMX_PROBLEM_SYSTEM && failure.systemError == ENOTDIR);
}

QString MissingText(const AmxFailure& failure) {
    return Translated(TextsOf(failure.problem == AMX_PROBLEM_IS_FOLDER ? AMX_PROBLEM_IS_FOLDER
                                                                       : AMX_PROBLEM_NOT_FOUND)
                          ->refusal);
}

QString RefusalText(const AmxFailure& failure) {
    if (failure.problem == AMX_PROBLEM_NOT_FOUND || failure.problem == AMX_PROBLEM_IS_FOLDER) {
        if (failure.step == AMX_STEP_OPEN_INPUT || failure.problem == AMX_PROBLEM_IS_FOLDER) {
            return MissingText(failure);
        }
    } else if (const ProblemTexts* texts = TextsOf(failure.problem);
               texts != nullptr && texts->refusal != nullptr) {
        return Translated(texts->refusal);
    }
    return QCoreApplication::translate("amxConverterDialog", "This file cannot be read: %1.")
        .arg(SystemText(failure.systemError));
}

QString ReasonLine(const AmxFailure& failure) {
    if (const ProblemTexts* texts = TextsOf(failure.problem)) {
        const bool destination = failure.step >= AMX_STEP_OPEN_OUTPUT;
        return Translated(destination && texts->destinationReason != nullptr
                              ? texts->destinationReason
                              : texts->reason);
    }
    return failure.systemError != 0 ? SystemText(failure.systemError) : QString();
}

QString WithReason(const QString& message, const AmxFailure& failure) {
    const QString reason = ReasonLine(failure);
    return reason.isEmpty() ? message : message + "\n" + reason;
}

}  // namespace amxtexts
