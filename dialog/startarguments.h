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

#endif  // AMX_STARTARGUMENTS_H
