// SPDX-License-Identifier: MIT
#include "filelooks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <algorithm>

#include "amxconverterdialog.h"

namespace amxlooks {

// Turns names as a user gives them into paths and finds out what lies there. A given text passes
// through FileNamed, which keeps the name of an existing file as it stands and otherwise resolves
// "~" and file URLs; LookAtOutput, LookAtFolder and FindFiles build on what it returns. EngineName
// and FromEngineName change paths to the engine's bytes and back. Nothing is kept between calls,
// and the searches watch a stop flag of the caller's, returning what they have so far once it is
// set.
QByteArray EngineName(const QString& name) {
#ifdef _WIN32
    return name.toUtf8();
#else
    return QFile::encodeName(name);
#endif
}

// The encoding must match EngineName's on each system, or a path that went through both would name
// another file.
QString FromEngineName(const QByteArray& name) {
#ifdef _WIN32
    return QString::fromUtf8(name);
#else
    return QFile::decodeName(name);
#endif
}

QString WithHome(const QString& text) {
    if (text == "~") {
        return QDir::homePath();
    }
    if (text.startsWith("~/")) {
        // Keeping the slash makes "~/a" the home folder followed by "/a". A form such as
        // "~other/a" is left as it is.
        return QDir::homePath() + text.mid(1);
    }
    return text;
}

QString CleanedName(const QString& text) {
    QString trimmed = WithHome(text.trimmed());
    if (trimmed.startsWith("file:", Qt::CaseInsensitive)) {
        const QUrl url(trimmed);
        if (url.isLocalFile()) {
            return url.toLocalFile();
        }
    }
    return trimmed;
}

QString FileNamed(const QString& text) {
    // An existing name is taken literally, so one with spaces at its ends or starting with "file:"
    // can still be opened. A leading '~' skips this test and goes to CleanedName.
    if (text.isEmpty() || (!text.startsWith('~') && QFileInfo::exists(text))) {
        return text;
    }
    return CleanedName(text);
}

int InPlaceRefusalOf(const char* path) {
    const QFileInfo file(FromEngineName(path));
    // The file is asked about before its folder, so where both are read-only the file is the one
    // reported.
    if (!file.isWritable()) {
        return amxConverterDialog::FileReadOnly;
    }
    if (!QFileInfo(file.absolutePath()).isWritable()) {
        return amxConverterDialog::FolderReadOnly;
    }
    return amxConverterDialog::InPlaceAllowed;
}

// A relative output name is taken in the input's folder, where the user is
// looking, not in whatever folder the program started in; naming the input
// itself, by any name, converts it in place.
OutputLook LookAtOutput(const QString& text, const QString& input) {
    OutputLook look;
    look.text = text;
    const QString typed = FileNamed(text);
    if (typed.isEmpty()) {
        return look;
    }
    const QFileInfo in(input);
    const QString output = QDir(in.absolutePath()).absoluteFilePath(typed);
    const QFileInfo out(output);
    const QString canonical = out.canonicalFilePath();
    // A file that does not exist has an empty canonical path, so without the empty test two
    // missing files would pass for the same one. Links are resolved, so a link to the input counts
    // as the input.
    if (!input.isEmpty() && !canonical.isEmpty() && canonical == in.canonicalFilePath()) {
        return look;
    }
    look.path = output;
    // A folder of that name does not count as an existing output file.
    look.exists = out.exists() && !out.isDir();
    return look;
}

FolderLook LookAtFolder(const QString& text) {
    FolderLook look;
    look.text = text;
    const QString named = FileNamed(text);
    if (named.isEmpty()) {
        return look;
    }
    // Unlike an output file's name, a relative folder is taken from the program's current folder.
    look.path = QDir(named).absolutePath();
    const QFileInfo folder(look.path);
    if (!folder.exists()) {
        look.state = FolderLook::Missing;
    } else if (!folder.isDir()) {
        look.state = FolderLook::NotAFolder;
    } else if (!folder.isWritable()) {
        look.state = FolderLook::ReadOnly;
    } else {
        look.state = FolderLook::Usable;
    }
    return look;
}

namespace {

// The AMX files below `folder`, sorted, links not followed.
void Walk(const QString& folder, std::vector<Found>& found, const std::atomic<bool>& stop) {
    const QString root = QDir(folder).absolutePath();
    // A root such as "/" already ends in a slash and must not get a second.
    const QString prefix = root.endsWith('/') ? root : root + "/";
    // Counted in the engine's bytes, not in letters: "/data/amx" gives 10, the slash after it
    // included. What follows in a found path was reached without following links.
    const std::size_t linkFreeFrom = static_cast<std::size_t>(EngineName(prefix).size());
    QStringList below;
    // The suffix is compared here, rather than by the iterator's name
    // filters: those are regular expressions, whose per-thread state Qt
    // does not let go cleanly for a thread it did not start (on Windows).
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext() && !stop) {
        const QString file = walk.next();
        if (file.endsWith(QLatin1String(".amx"), Qt::CaseInsensitive)) {
            below << file;
        }
    }
    // The iterator promises no order, so the files are sorted to list them alike each time.
    below.sort();
    for (const QString& file : below) {
        found.push_back({file, EngineName(file), true, linkFreeFrom});
    }
}

}  // namespace

Finding FindFiles(const QStringList& given, const std::atomic<bool>& stop) {
    Finding finding;
    for (const QString& text : given) {
        if (stop) {
            finding.stopped = true;
            break;
        }
        const QString file = FileNamed(text);
        if (file.isEmpty()) {
            continue;
        }
        if (QFileInfo(file).isDir()) {
            finding.anyFolder = true;
            Walk(file, finding.files, stop);
        } else {
            const QString path = QFileInfo(file).absoluteFilePath();
            // Whether the file exists is not asked here, so a mistyped name is listed too and not
            // silently lost.
            finding.files.push_back({path, EngineName(path), false, 0});
        }
    }
    // Walk may have been cut short in the last of the given folders, after the loop's own test, so
    // the flag is read once more.
    finding.stopped = finding.stopped || stop;
    // Each file once, where it first came.
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(finding.files.size()));
    finding.files.erase(std::remove_if(finding.files.begin(), finding.files.end(),
                                       [&seen](const Found& file) {
                                           // A set that did not grow had the path already. Paths
                                           // are compared as text, so one file reached by two
                                           // different paths stays in twice.
                                           const qsizetype before = seen.size();
                                           seen.insert(file.path);
                                           return seen.size() == before;
                                       }),
                        finding.files.end());
    return finding;
}

// Gives positions in `paths`, not the paths themselves. After a stop the later ones have not been
// looked at, so their absence tells nothing.
std::vector<std::size_t> Existing(const std::vector<QString>& paths,
                                  const std::atomic<bool>& stop) {
    std::vector<std::size_t> existing;
    for (std::size_t i = 0; i < paths.size() && !stop; ++i) {
        if (QFileInfo::exists(paths[i])) {
            existing.push_back(i);
        }
    }
    return existing;
}

QString ExistingFolder(const QString& folder) {
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

}  // namespace amxlooks
