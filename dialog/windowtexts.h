// SPDX-License-Identifier: MIT
// The window's words for what the engine finds: one table of texts for the
// engine's problems, read by the single-file form and by the list alike, in
// the user's language (the translations' context is amxConverterDialog).
#ifndef AMX_WINDOWTEXTS_H
#define AMX_WINDOWTEXTS_H

#include <QString>
#include <QStringList>

struct AmxConversionResult;
struct AmxFailure;

namespace amxtexts {

// A text of the window's table in the user's language; empty for "".
QString Translated(const char* text);

// The system's own words for an error code.
QString SystemText(int systemError);

// The layout's name in a sentence ("Windows"); the engine names the layouts.
QString LayoutWord(int layout);

// A text that names no file yet: nothing, or every folder on the way to the
// file while its path is typed, or a name not yet complete.
bool StillBeingTyped(const AmxFailure& failure);

// Why a name names no file: told once the user is done typing it.
QString MissingText(const AmxFailure& failure);

// Why a file that exists cannot be converted, in a few words for the
// information row ("This file is not an AMX file.").
QString RefusalText(const AmxFailure& failure);

// The reason line of a box after a failed conversion: the system's words
// where it has some, the engine's findings otherwise; empty for none.
QString ReasonLine(const AmxFailure& failure);

// `message`, and the reason on a line of its own where there is one.
QString WithReason(const QString& message, const AmxFailure& failure);

// What a converted file went without that the file it replaced had, a
// sentence each: its owner, its group, an attribute.
// Empty where it kept everything. Users and groups are looked up by name,
// so this is asked on the worker.
QStringList NotKeptLines(const AmxConversionResult& result);

// Where another program wrote into a file as it was put in place at
// `destination`: where that file is kept beside it; empty for nowhere.
QString KeptBesideLine(const AmxConversionResult& result, const QString& destination);

// Hard links of a file converted in place that it was not converted under.
QString OtherNamesLine(unsigned long long names);

}  // namespace amxtexts

#endif  // AMX_WINDOWTEXTS_H
