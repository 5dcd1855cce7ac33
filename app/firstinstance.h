// SPDX-License-Identifier: MIT
// The first start of the program in a user's Windows session, and the
// later starts that hand it their files (see filehandover.h), through a
// named pipe. The first start holds the pipe's only instance (it is created
// with FILE_FLAG_FIRST_PIPE_INSTANCE, so two starts at once cannot both
// hold it); a later one connects to it, checks that it is served by a
// process of the same user, sends its files and ends once they are taken.
#ifndef AMX_FIRSTINSTANCE_H
#define AMX_FIRSTINSTANCE_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The pipe of the user's first window in this Windows session:
// \\.\pipe\amxconverter-SID-SESSION. Empty when the user's SID cannot be
// read, and then there is no first window to hand files to.
QString FirstInstanceName();

class amxFirstInstance : public QObject {
    Q_OBJECT

public:
    // This process as the first instance under `name`, or none when
    // another process holds the name (or the pipe cannot be made).
    static std::unique_ptr<amxFirstInstance> Listen(const QString& name);
    ~amxFirstInstance() override;
    amxFirstInstance(const amxFirstInstance&) = delete;
    amxFirstInstance& operator=(const amxFirstInstance&) = delete;

    using Answer = std::function<void(const QStringList& files)>;
    // Where the requests go, on the thread this object lives on, in the
    // order they came: `take` gets the files another start handed over,
    // `tell` a question for the files the window holds, to answer (on any
    // thread) once it has taken those handed over before. Requests that
    // came before this call wait for it.
    void Receive(std::function<void(const QStringList& files)> take,
                 std::function<void(Answer answer)> tell);

private:
    struct Server;
    struct Request {
        QStringList files;
        Answer answer;  // set for a question
    };
    explicit amxFirstInstance(std::unique_ptr<Server> server);
    void Deliver(Request request);

    std::function<void(const QStringList&)> take;
    std::function<void(Answer)> tell;
    std::deque<Request> early;
    std::unique_ptr<Server> server;
};

enum class HandOverResult {
    Taken,       // the first instance has the files
    NoInstance,  // nothing holds the name (the first instance just ended)
    Failed,      // something holds it that did not take them
};

// Hands `files` (made absolute against this process's folder) to the first
// instance under `name`, waiting at most `milliseconds` for it.
HandOverResult HandFilesOver(const QString& name, const QStringList& files, int milliseconds);

// The files the window of the first instance under `name` holds, once it
// has taken those handed to it before; none when it does not answer within
// `milliseconds`.
std::optional<QStringList> AskWindowFiles(const QString& name, int milliseconds);

// What a start of the program does with `files` on Windows: it becomes the
// first instance (the pointer is set), or it hands them over (true: it ends
// there), or, when neither works, it opens a window of its own. A start
// without files never hands over, and becomes the first only when there is
// none.
bool HandedOverOrFirst(const QString& name, const QStringList& files,
                       std::unique_ptr<amxFirstInstance>& first);

#endif  // AMX_FIRSTINSTANCE_H
