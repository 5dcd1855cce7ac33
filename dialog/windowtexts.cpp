// SPDX-License-Identifier: MIT
#include "windowtexts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <cerrno>

#include "amxengine.h"
#include "filelooks.h"

namespace amxtexts {

namespace {

// The window's words for the engine's problems: the sentence of the
// information row when a file is chosen, and the reason line of a box after
// a conversion failed, for the file read and for the destination where that
// reads differently. Null: the row says the file cannot be read, with the
// system's words; the box gives the system's words alone, or none.
struct ProblemTexts {
    // The key TextsOf searches by, an AmxProblem value. The first matching row wins, so a second
    // row for the same problem would never be read.
    int problem;
    // May be null: RefusalText tests for that and then falls back on "This file cannot be read".
    // The rows for AMX_PROBLEM_NOT_FOUND and AMX_PROBLEM_IS_FOLDER need a text here, because
    // MissingText uses theirs without a test.
    const char* refusal;
    // Must not be null, since ReasonLine hands it to Translated, which reads its first byte. A row
    // with nothing to add holds "" and so gives no reason line.
    const char* reason;
    // Null means that `reason` serves for the destination too.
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
    // Other programs beside the file: what they held or did.
    {AMX_PROBLEM_IN_USE,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file is in use by another program."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is in use by another program"), nullptr},
    {AMX_PROBLEM_BEING_WRITTEN,
     QT_TRANSLATE_NOOP("amxConverterDialog", "This file is being written by another program."),
     QT_TRANSLATE_NOOP("amxConverterDialog", "It is being written by another program"), nullptr},
    {AMX_PROBLEM_REPLACED, nullptr,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "Another program replaced it during the conversion: it holds that "
                       "program's file now"),
     nullptr},
    {AMX_PROBLEM_WRITTEN_AS_REPLACED, nullptr,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "Another program opened it for writing as it was replaced: it holds the "
                       "converted file, with what that program writes"),
     nullptr},
    // The header's problems: their numbers and field fill the %-places (see
    // WithFault).
    {AMX_PROBLEM_WRONG_SIZE,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "This file is damaged: its header says %1 bytes, the file has %2."),
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "It is damaged: its header says %1 bytes, the file has %2"), nullptr},
    {AMX_PROBLEM_POSITION_OUTSIDE,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "This file is damaged: the position of %1 lies outside the file."),
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "It is damaged: the position of %1 lies outside the file"), nullptr},
    {AMX_PROBLEM_DOES_NOT_FIT,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "This file cannot be converted to %1 format: %2 is %3, more than its %4 "
                       "bits hold."),
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "It cannot be converted to %1 format: %2 is %3, more than its %4 bits hold"),
     nullptr},
    {AMX_PROBLEM_READ_AS_OTHER,
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "This file cannot be converted to %1 format: the result would be read as "
                       "%2 format."),
     QT_TRANSLATE_NOOP("amxConverterDialog",
                       "It cannot be converted to %1 format: the result would be read as %2 "
                       "format"),
     nullptr},
};
// clang-format on

const ProblemTexts* TextsOf(int problem) {
    // Problems without a row, such as AMX_PROBLEM_SYSTEM or AMX_PROBLEM_LINK_LOOP, end in null,
    // which sends RefusalText and ReasonLine to the system's words.
    for (const ProblemTexts& texts : kProblemTexts) {
        if (texts.problem == problem) {
            return &texts;
        }
    }
    return nullptr;
}

// A number of a header's problem, its thousands grouped as the language
// groups them ("4,056", "4.056").
QString Grouped(long long value) {
    QLocale locale;
    // Only this one flag is cleared, so that the language's other number options stay as they are.
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale.toString(value);
}

// A header's field in a sentence: "table 2", "count 2", "the trailer"; the
// positions of the code and data by their own names.
QString FieldWords(const char* name) {
    // The field of an AmxHeaderFault is null by default; it becomes an empty string here and
    // passes through every test below.
    QString field = QString::fromUtf8(name != nullptr ? name : "");
    // The number is what follows the six letters of the prefix: "offset2" gives "2", and so "table
    // 2".
    if (field.startsWith("offset")) {
        return QCoreApplication::translate("amxConverterDialog", "table %1").arg(field.mid(6));
    }
    if (field.startsWith("count")) {
        return QCoreApplication::translate("amxConverterDialog", "count %1").arg(field.mid(5));
    }
    if (field == "trailer") {
        return QCoreApplication::translate("amxConverterDialog", "the trailer");
    }
    // Names such as "cod", "dat" and "size" appear in the sentence as they are, untranslated.
    return field;
}

// A header problem's text with its numbers and field in their places.
QString WithFault(const QString& text, const AmxFailure& failure) {
    // The engine fills this only for the header's problems; for the others it holds defaults, and
    // the switch leaves it unread.
    const AmxHeaderFault& fault = failure.header;
    switch (failure.problem) {
        case AMX_PROBLEM_WRONG_SIZE:
            // The order matters: %1 is the length the header claims, %2 the length the file has.
            // With 4056 and 2028 an English user reads "its header says 4,056 bytes, the file has
            // 2,028".
            return text.arg(Grouped(fault.value), Grouped(fault.fileSize));
        case AMX_PROBLEM_POSITION_OUTSIDE:
            return text.arg(FieldWords(fault.field));
        case AMX_PROBLEM_DOES_NOT_FIT:
            // The arguments follow %1 to %4 of both texts in the table. For the Windows layout,
            // field "count2", value 70000 and 16 bits, the row reads "This file cannot be
            // converted to Windows format: count 2 is 70,000, more than its 16 bits hold."
            return text.arg(LayoutWord(fault.layout), FieldWords(fault.field), Grouped(fault.value),
                            QString::number(fault.bits));
        case AMX_PROBLEM_READ_AS_OTHER:
            // The layout asked for comes first, then the one the result would be taken for.
            return text.arg(LayoutWord(fault.layout), LayoutWord(fault.readAs));
        default:
            // The other texts have no %-places, so callers can pass the text of any row through
            // here without looking at the problem first.
            return text;
    }
}

QString NotKeptLine(const AmxAttributeNotKept& lost) {
    const QString why = SystemText(lost.systemError);
    // An empty name stands for the whole list: the attributes could not be listed, so there is
    // none to name.
    if (lost.name.empty()) {
        return QCoreApplication::translate("amxConverterDialog",
                                           "The extended attributes of the file could not be read: "
                                           "%1.")
            .arg(why);
    }
    if (lost.name == "system.posix_acl_access") {
        return QCoreApplication::translate("amxConverterDialog",
                                           "The ACL of the file was not kept: %1; its permissions "
                                           "give no one more access than the ACL did.")
            .arg(why);
    }
    // Both values go into one call of arg, which fills the places in a single pass. With two
    // chained calls, an attribute named "user.%2" would have the reason put into its name.
    return QCoreApplication::translate("amxConverterDialog",
                                       "The extended attribute %1 of the file was not kept: %2.")
        .arg(QString::fromLocal8Bit(lost.name.c_str()), why);
}

}  // namespace

QString Translated(const char* text) {
    // `text` must not be null, as its first byte is read. The context has to be the one the
    // table's QT_TRANSLATE_NOOP entries are marked with, or the lookup finds no translation and
    // the English text is shown.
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

// AmxLayoutName gives null for a number that is no layout; fromUtf8 turns that into an empty
// string.
QString LayoutWord(int layout) { return QString::fromUtf8(AmxLayoutName(layout)); }

bool StillBeingTyped(const AmxFailure& failure) {
    // The same problems at a later step concern something else: AMX_PROBLEM_NOT_FOUND for a
    // destination means that its folder is missing.
    if (failure.step != AMX_STEP_OPEN_INPUT) {
        return false;
    }
    // ENOTDIR has no problem code of its own and comes as a system error: it is what a path like
    // "a.amx/b" gives while "a.amx" is a file.
    return failure.problem == AMX_PROBLEM_NOT_FOUND || failure.problem == AMX_PROBLEM_IS_FOLDER ||
           (failure.problem == AMX_PROBLEM_SYSTEM && failure.systemError == ENOTDIR);
}

QString MissingText(const AmxFailure& failure) {
    // Everything but a folder is told as a file that does not exist, the ENOTDIR case of
    // StillBeingTyped included. The result of TextsOf is used unchecked, so both rows must stay in
    // the table.
    return Translated(TextsOf(failure.problem == AMX_PROBLEM_IS_FOLDER ? AMX_PROBLEM_IS_FOLDER
                                                                       : AMX_PROBLEM_NOT_FOUND)
                          ->refusal);
}

QString RefusalText(const AmxFailure& failure) {
    if (failure.problem == AMX_PROBLEM_NOT_FOUND || failure.problem == AMX_PROBLEM_IS_FOLDER) {
        // A folder is told as such at any step. AMX_PROBLEM_NOT_FOUND after the input was opened
        // skips the table and ends in the general sentence below, with the system's words.
        if (failure.step == AMX_STEP_OPEN_INPUT || failure.problem == AMX_PROBLEM_IS_FOLDER) {
            return MissingText(failure);
        }
    } else if (const ProblemTexts* texts = TextsOf(failure.problem);
               texts != nullptr && texts->refusal != nullptr) {
        return WithFault(Translated(texts->refusal), failure);
    }
    // Reached also by problems without a row, and by rows whose refusal is null, such as
    // AMX_PROBLEM_SAME_AS_INPUT.
    return QCoreApplication::translate("amxConverterDialog", "This file cannot be read: %1.")
        .arg(SystemText(failure.systemError));
}

QString ReasonLine(const AmxFailure& failure) {
    // A row decides alone, even where its text is "": a system error beside AMX_PROBLEM_TOO_SHORT,
    // for instance, is not shown.
    if (const ProblemTexts* texts = TextsOf(failure.problem)) {
        // This rests on the numeric order of AmxStep: the steps from AMX_STEP_OPEN_OUTPUT (4) on
        // concern the destination, the lower ones the input. AMX_PROBLEM_NOT_FOUND thus reads "The
        // folder does not exist" at step 4 and "The file does not exist" at step 1.
        const bool destination = failure.step >= AMX_STEP_OPEN_OUTPUT;
        return WithFault(
            Translated(destination && texts->destinationReason != nullptr ? texts->destinationReason
                                                                          : texts->reason),
            failure);
    }
    // For problems without a row. One that carries no error code, as an interrupted conversion
    // may, gives an empty string, and WithReason then adds no line.
    return failure.systemError != 0 ? SystemText(failure.systemError) : QString();
}

QString WithReason(const QString& message, const AmxFailure& failure) {
    const QString reason = ReasonLine(failure);
    return reason.isEmpty() ? message : message + "\n" + reason;
}

QStringList NotKeptLines(const AmxConversionResult& result) {
    QStringList lines;
    const AmxOwnershipNotKept& ownership = result.ownershipNotKept;
    // Owner and group are tested separately, so a result can give both lines, one or neither.
    if (ownership.ownerError != 0) {
        lines << QCoreApplication::translate(
                     "amxConverterDialog", "The owner could not be kept: %1; the file is now %2's.")
                     .arg(SystemText(ownership.ownerError),
                          QString::fromStdString(AmxUserName(ownership.owner)));
    }
    if (ownership.groupError != 0) {
        lines << QCoreApplication::translate(
                     "amxConverterDialog",
                     "The group could not be kept: %1; the file's group is now %2.")
                     .arg(SystemText(ownership.groupError),
                          QString::fromStdString(AmxGroupName(ownership.group)));
    }
    // The engine's order is kept, with one line for each entry.
    for (const AmxAttributeNotKept& lost : result.attributesNotKept) {
        lines << NotKeptLine(lost);
    }
    return lines;
}

QString KeptBesideLine(const AmxConversionResult& result, const QString& destination) {
    if (result.keptAs.empty()) {
        return QString();
    }
    // The engine gives a bare name, so the path is built from the destination's folder:
    // "/srv/x.amx" with a kept name "x.old" gives "/srv/x.old". On Windows the separators become
    // backslashes.
    const QString kept = QDir::toNativeSeparators(
        QFileInfo(destination)
            .dir()
            .filePath(amxlooks::FromEngineName(QByteArray::fromStdString(result.keptAs))));
    // The parentheses make arg apply to whichever sentence is chosen; without them it would fill
    // only the second, and the first would show a bare "%1".
    return (result.keptIsConverted
                ? QCoreApplication::translate("amxConverterDialog",
                                              "The converted file, which another program opened "
                                              "for writing, is kept beside it as %1.")
                : QCoreApplication::translate("amxConverterDialog",
                                              "The file it replaced is kept beside it as %1."))
        .arg(kept);
}

QString OtherNamesLine(unsigned long long names) {
    // Here arg belongs to the plural alone, as the singular has no place for a number. Zero would
    // read "0 other names", so a caller asks only when names are left.
    return names == 1 ? QCoreApplication::translate(
                            "amxConverterDialog",
                            "Another name (hard link) of the file keeps the old contents.")
                      : QCoreApplication::translate(
                            "amxConverterDialog",
                            "%1 other names (hard links) of the file keep the old contents.")
                            .arg(names);
}

}  // namespace amxtexts
