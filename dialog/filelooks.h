// SPDX-License-Identifier: MIT
// The window's looks at the file system (whether a name exists, what it is,
// whether it may be written, which AMX files a folder holds), made on the
// worker thread only: on a slow disk or a server's folder each may take
// seconds, which the window's own thread never waits for. What needs no
// disk (a text cleaned into a name) is here too, beside what does.
#ifndef AMX_FILELOOKS_H
#define AMX_FILELOOKS_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstddef>
#include <vector>

namespace amxlooks {

// The engine's bytes for a name: the system's own on POSIX systems, UTF-8 on
// Windows (where QFile::encodeName would give the ANSI code page); and back.
QByteArray EngineName(const QString& name);
QString FromEngineName(const QByteArray& name);

// "~" and "~/..." mean the home folder, as in a shell. No disk.
QString WithHome(const QString& text);

// The name a field's text means without asking the disk: trimmed of the
// space or line break a paste often carries, "~" expanded, a file://
// address as its file.
QString CleanedName(const QString& text);

// The file that a field's text names (on the worker): the text exactly as
// typed where a file of that name exists, otherwise CleanedName(text).
QString FileNamed(const QString& text);

// Whether the file at `path` may be rewritten in place, as the system
// answers for this process: one of amxConverterDialog::InPlaceRefusal.
int InPlaceRefusalOf(const char* path);

// What the output field names, for one file converted from `input`.
struct OutputLook {
    QString text;         // the field's text, as looked at
    QString path;         // absolute; empty: the input is rewritten in place
    bool exists = false;  // a file (not a folder) of that name is there
};
OutputLook LookAtOutput(const QString& text, const QString& input);

// What the output field names for a list: the folder the files go into.
struct FolderLook {
    enum State { InPlace, Usable, Missing, NotAFolder, ReadOnly };
    QString text;
    QString path;  // absolute
    State state = InPlace;
};
FolderLook LookAtFolder(const QString& text);

// A file to list: given by name, or found in a walk of a given folder (then
// links below the folder are not followed, as amxconvert does).
struct Found {
    QString path;     // absolute
    QByteArray name;  // the engine's bytes for it
    bool walked = false;
    std::size_t linkFreeFrom = 0;  // the engine's bytes of the folder walked, and its '/'
};
struct Finding {
    std::vector<Found> files;  // in order: each given folder's files sorted
    bool anyFolder = false;
    bool stopped = false;
};
// The files that `given` names, the AMX files below each folder among them,
// each once; stops early once `stop` is set.
Finding FindFiles(const QStringList& given, const std::atomic<bool>& stop);

// Which of `paths` name something that exists, by index.
std::vector<std::size_t> Existing(const std::vector<QString>& paths, const std::atomic<bool>& stop);

// The folder itself where it is one, and otherwise an empty text.
QString ExistingFolder(const QString& folder);

}  // namespace amxlooks

#endif  // AMX_FILELOOKS_H
