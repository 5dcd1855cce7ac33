// SPDX-License-Identifier: MIT
// The window's words for what the engine finds: one table of texts for the
// engine's problems, read by the single-file form and by the list alike, in
// the user's language (the translations' context is amxConverterDialog).
#ifndef AMX_WINDOWTEXTS_H
#define AMX_WINDOWTEXTS_H

#include <QString>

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

}  // namespace amxtexts

#endif  // AMX_WINDOWTEXTS_H
