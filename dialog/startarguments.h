// SPDX-License-Identifier: MIT
// What the program's command line asks of the window.
#ifndef AMX_STARTARGUMENTS_H
#define AMX_STARTARGUMENTS_H

#include <QString>
#include <QStringList>

// The file to open, from the arguments left once the toolkit has taken its
// own (QCoreApplication::arguments(), the program's name first): the first
// one that is not an option, or the one after "--"; empty when there is none.
QString FileToOpen(const QStringList& arguments);

// Every file to open, in the same way: all the arguments that are not
// options, and all of those after "--".
QStringList FilesToOpen(const QStringList& arguments);

// What --help and --version print, for a program of `version`.
QString HelpText();
QString VersionText(const QString& version);

#endif  // AMX_STARTARGUMENTS_H
