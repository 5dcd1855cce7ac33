// SPDX-License-Identifier: MIT
// Files that another start of the program handed to this one's window. On
// Windows, Explorer starts the program once per file it opens (several
// files selected and opened at once, a double-click while the window is
// open): the first start keeps its window and takes the others' files into
// it, as the window's list holds the files of one start given several.
#ifndef AMX_FILEHANDOVER_H
#define AMX_FILEHANDOVER_H

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

class amxConverterDialog;

class amxFileHandOver : public QObject {
    Q_OBJECT

public:
    explicit amxFileHandOver(amxConverterDialog& window);

    // Puts `files` in the window beside those it holds, and brings the
    // window to the front. A window that is busy (detecting, converting) or
    // showing a box or a dialog of its own takes them once it is done, in
    // the order they came.
    void Take(const QStringList& files);
    // Calls `answer` with the files the window holds once it has taken
    // every file handed to it before.
    void Tell(std::function<void(const QStringList&)> answer);

    // The files the window holds: those of its list, or the file named in
    // its input field; none when the field names no file.
    static QStringList WindowFiles(const amxConverterDialog& window);

private:
    struct Waiting {
        QStringList files;
        std::function<void(const QStringList&)> answer;
    };
    bool MayTake() const;
    void TakeWaiting();

    amxConverterDialog& dialog;
    std::deque<Waiting> waiting;
    QTimer retry;
};

#endif  // AMX_FILEHANDOVER_H
