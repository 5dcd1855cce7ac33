// SPDX-License-Identifier: MIT
#include "firstinstance.h"

#include <windows.h>
// windows.h first: sddl.h needs its types.
#include <sddl.h>

#include <QByteArray>
#include <QFileInfo>
#include <QMetaObject>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A request: the magic, its kind, three zero bytes, the length of what
// follows (little-endian), then the files in UTF-8, one per line (Windows
// names hold no line break). The answer to kOpen is kTaken; to kTell, a
// length and the window's files in the same form.
constexpr char kMagic[4] = {'A', 'M', 'X', 'H'};
constexpr char kOpen = 'O';
constexpr char kTell = 'T';
constexpr char kTaken[4] = {'T', 'A', 'K', 'E'};
constexpr DWORD kHeaderSize = 12;
// More than the names of the files Explorer opens at once, far less than a
// process of this user could make the window hold.
constexpr DWORD kMaxLength = 1 << 20;
constexpr DWORD kBufferSize = 64 * 1024;
// How long the first instance waits for a request once a client is
// connected, and for the window to say what it holds.
constexpr ULONGLONG kRequestMilliseconds = 5000;
constexpr ULONGLONG kTellMilliseconds = 10000;
// How long a start waits to hand its files over: the first instance serves
// one start at a time, each in a few milliseconds, so even the fifteen that
// Explorer starts at most for one Enter get through well within this.
constexpr int kHandOverMilliseconds = 10000;

class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void Reset() {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

Handle ManualEvent() { return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

DWORD Remaining(ULONGLONG deadline) {
    const ULONGLONG now = GetTickCount64();
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

// Reads or writes exactly `size` bytes before `deadline`, unless `stop` is
// set first (null: no stop).
bool Transfer(HANDLE pipe, bool write, char* data, DWORD size, ULONGLONG deadline, HANDLE stop) {
    const Handle done = ManualEvent();
    if (!done.valid()) {
        return false;
    }
    DWORD moved = 0;
    while (moved < size) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        ResetEvent(done.get());
        const BOOL started = write
                                 ? WriteFile(pipe, data + moved, size - moved, nullptr, &overlapped)
                                 : ReadFile(pipe, data + moved, size - moved, nullptr, &overlapped);
        if (!started && GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        const HANDLE events[2] = {done.get(), stop};
        const DWORD woken =
            WaitForMultipleObjects(stop != nullptr ? 2 : 1, events, FALSE, Remaining(deadline));
        DWORD count = 0;
        if (woken != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &overlapped);
            GetOverlappedResult(pipe, &overlapped, &count, TRUE);
            return false;
        }
        if (!GetOverlappedResult(pipe, &overlapped, &count, FALSE) || count == 0) {
            return false;
        }
        moved += count;
    }
    return true;
}

void PutLength(char* bytes, DWORD length) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    }
}

DWORD TakeLength(const char* bytes) {
    DWORD length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= static_cast<DWORD>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return length;
}

QByteArray Lines(const QStringList& files) {
    QByteArray lines;
    for (const QString& file : files) {
        lines += file.toUtf8();
        lines += '\n';
    }
    return lines;
}

QStringList Files(const QByteArray& lines) {
    QStringList files;
    for (const QByteArray& line : lines.split('\n')) {
        if (!line.isEmpty()) {
            files << QString::fromUtf8(line);
        }
    }
    return files;
}

// The SID of the user a process runs as, as bytes; empty when unknown.
std::vector<BYTE> UserOf(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return {};
    }
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid)) {
        return {};
    }
    const auto* first = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(first, first + GetLengthSid(sid));
}

std::wstring Wide(const QString& text) { return text.toStdWString(); }

// Whether the process that serves `pipe` is this user's: a pipe of the name
// made first by another user must not get this user's files.
bool ServedByThisUser(HANDLE pipe, ULONG* server) {
    if (!GetNamedPipeServerProcessId(pipe, server)) {
        return false;
    }
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *server));
    if (!process.valid()) {
        return false;
    }
    const std::vector<BYTE> theirs = UserOf(process.get());
    const std::vector<BYTE> ours = UserOf(GetCurrentProcess());
    return !ours.empty() && theirs == ours;
}

// The reply to a question for the window's files, which the window may
// give after the thread that asked stopped waiting.
struct Reply {
    std::mutex mutex;
    QStringList files;
    Handle given = ManualEvent();
};

// A connection, open until this client is done.
Handle Connect(const QString& name, ULONGLONG deadline, HandOverResult* failure) {
    const std::wstring path = Wide(name);
    for (;;) {
        Handle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe.valid()) {
            return pipe;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            *failure = HandOverResult::NoInstance;
            return Handle();
        }
        // The first instance is serving another start.
        if (error != ERROR_PIPE_BUSY || Remaining(deadline) == 0) {
            *failure = HandOverResult::Failed;
            return Handle();
        }
        if (!WaitNamedPipeW(path.c_str(), Remaining(deadline)) &&
            GetLastError() == ERROR_FILE_NOT_FOUND) {
            *failure = HandOverResult::NoInstance;
            return Handle();
        }
    }
}

// Sends a request of `kind` and reads `answer`'s bytes, or (answer empty) a
// length and as many bytes.
std::optional<QByteArray> Ask(const QString& name, char kind, const QStringList& files,
                              int milliseconds, HandOverResult* failure) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    *failure = HandOverResult::Failed;
    const Handle pipe = Connect(name, deadline, failure);
    if (!pipe.valid()) {
        return std::nullopt;
    }
    ULONG server = 0;
    if (!ServedByThisUser(pipe.get(), &server)) {
        *failure = HandOverResult::Failed;
        return std::nullopt;
    }
    // The start that Explorer made may bring a window to the front; the
    // first instance's window is the one to bring.
    AllowSetForegroundWindow(server);
    const QByteArray lines = Lines(files);
    QByteArray request(static_cast<int>(kHeaderSize), '\0');
    std::memcpy(request.data(), kMagic, sizeof kMagic);
    request[4] = kind;
    PutLength(request.data() + 8, static_cast<DWORD>(lines.size()));
    request += lines;
    if (!Transfer(pipe.get(), true, request.data(), static_cast<DWORD>(request.size()), deadline,
                  nullptr)) {
        return std::nullopt;
    }
    QByteArray answer(4, '\0');
    if (!Transfer(pipe.get(), false, answer.data(), 4, deadline, nullptr)) {
        return std::nullopt;
    }
    if (kind == kOpen) {
        if (std::memcmp(answer.constData(), kTaken, sizeof kTaken) != 0) {
            return std::nullopt;
        }
        return answer;
    }
    const DWORD length = TakeLength(answer.constData());
    if (length > kMaxLength) {
        return std::nullopt;
    }
    QByteArray told(static_cast<int>(length), '\0');
    if (length > 0 && !Transfer(pipe.get(), false, told.data(), length, deadline, nullptr)) {
        return std::nullopt;
    }
    return told;
}

}  // namespace

QString FirstInstanceName() {
    const std::vector<BYTE> user = UserOf(GetCurrentProcess());
    if (user.empty()) {
        return QString();
    }
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<BYTE*>(user.data()), &text)) {
        return QString();
    }
    const QString sid = QString::fromWCharArray(text);
    LocalFree(text);
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return QString();
    }
    return QStringLiteral("\\\\.\\pipe\\amxconverter-%1-%2").arg(sid).arg(session);
}

struct amxFirstInstance::Server {
    Handle pipe;
    Handle stop = ManualEvent();
    amxFirstInstance* owner = nullptr;
    std::thread thread;

    void Run();
    void Serve();
    void Post(std::function<void()> call) {
        QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
    }
};

void amxFirstInstance::Server::Run() {
    const Handle connected = ManualEvent();
    for (;;) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected.get();
        ResetEvent(connected.get());
        if (!ConnectNamedPipe(pipe.get(), &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                const HANDLE events[2] = {connected.get(), stop.get()};
                DWORD count = 0;
                if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(pipe.get(), &overlapped);
                    GetOverlappedResult(pipe.get(), &overlapped, &count, TRUE);
                    return;
                }
                if (!GetOverlappedResult(pipe.get(), &overlapped, &count, FALSE)) {
                    DisconnectNamedPipe(pipe.get());
                    continue;
                }
            } else if (error == ERROR_NO_DATA) {
                // A client that came and went before it was served.
                DisconnectNamedPipe(pipe.get());
                continue;
            } else if (error != ERROR_PIPE_CONNECTED) {
                return;
            }
        }
        Serve();
        DisconnectNamedPipe(pipe.get());
        if (WaitForSingleObject(stop.get(), 0) == WAIT_OBJECT_0) {
            return;
        }
    }
}

void amxFirstInstance::Server::Serve() {
    const ULONGLONG deadline = GetTickCount64() + kRequestMilliseconds;
    char header[kHeaderSize];
    if (!Transfer(pipe.get(), false, header, kHeaderSize, deadline, stop.get()) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        (header[4] != kOpen && header[4] != kTell) || header[5] != 0 || header[6] != 0 ||
        header[7] != 0) {
        return;
    }
    const DWORD length = TakeLength(header + 8);
    if (length > kMaxLength) {
        return;
    }
    QByteArray lines(static_cast<int>(length), '\0');
    if (length > 0 && !Transfer(pipe.get(), false, lines.data(), length, deadline, stop.get())) {
        return;
    }
    QByteArray answer;
    if (header[4] == kOpen) {
        Post([owner = owner, files = Files(lines)] { owner->Deliver({files, nullptr}); });
        answer = QByteArray(kTaken, sizeof kTaken);
    } else {
        const auto reply = std::make_shared<Reply>();
        if (!reply->given.valid()) {
            return;
        }
        Post([owner = owner, reply] {
            owner->Deliver({QStringList(), [reply](const QStringList& files) {
                                const std::lock_guard<std::mutex> lock(reply->mutex);
                                reply->files = files;
                                SetEvent(reply->given.get());
                            }});
        });
        const HANDLE events[2] = {reply->given.get(), stop.get()};
        if (WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(kTellMilliseconds)) !=
            WAIT_OBJECT_0) {
            return;
        }
        const std::lock_guard<std::mutex> lock(reply->mutex);
        const QByteArray told = Lines(reply->files);
        answer = QByteArray(4, '\0');
        PutLength(answer.data(), static_cast<DWORD>(told.size()));
        answer += told;
    }
    if (!Transfer(pipe.get(), true, answer.data(), static_cast<DWORD>(answer.size()), deadline,
                  stop.get())) {
        return;
    }
    // Disconnecting drops what the client has not read yet: the client ends
    // the connection once it has read the answer.
    char end = 0;
    Transfer(pipe.get(), false, &end, 1, GetTickCount64() + kRequestMilliseconds, stop.get());
}

std::unique_ptr<amxFirstInstance> amxFirstInstance::Listen(const QString& name) {
    if (name.isEmpty()) {
        return nullptr;
    }
    auto server = std::make_unique<Server>();
    // The default security of this process's token: this user (and the
    // system and administrators) may connect, no one else.
    server->pipe = Handle(CreateNamedPipeW(
        Wide(name).c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBufferSize, kBufferSize, 0, nullptr));
    if (!server->pipe.valid() || !server->stop.valid()) {
        return nullptr;
    }
    std::unique_ptr<amxFirstInstance> first(new amxFirstInstance(std::move(server)));
    return first;
}

amxFirstInstance::amxFirstInstance(std::unique_ptr<Server> started) : server(std::move(started)) {
    server->owner = this;
    Server* running = server.get();
    server->thread = std::thread([running] { running->Run(); });
}

void amxFirstInstance::Receive(std::function<void(const QStringList&)> taker,
                               std::function<void(Answer)> teller) {
    take = std::move(taker);
    tell = std::move(teller);
    while (!early.empty()) {
        Request request = std::move(early.front());
        early.pop_front();
        Deliver(std::move(request));
    }
}

void amxFirstInstance::Deliver(Request request) {
    if (!take || !tell) {
        early.push_back(std::move(request));
    } else if (request.answer) {
        tell(std::move(request.answer));
    } else {
        take(request.files);
    }
}

amxFirstInstance::~amxFirstInstance() {
    SetEvent(server->stop.get());
    server->thread.join();
}

HandOverResult HandFilesOver(const QString& name, const QStringList& files, int milliseconds) {
    QStringList absolute;
    for (const QString& file : files) {
        const QFileInfo info(file);
        absolute << (info.exists() ? info.absoluteFilePath() : file);
    }
    HandOverResult failure = HandOverResult::Failed;
    if (Ask(name, kOpen, absolute, milliseconds, &failure)) {
        return HandOverResult::Taken;
    }
    return failure;
}

std::optional<QStringList> AskWindowFiles(const QString& name, int milliseconds) {
    HandOverResult failure = HandOverResult::Failed;
    const std::optional<QByteArray> told = Ask(name, kTell, {}, milliseconds, &failure);
    if (!told) {
        return std::nullopt;
    }
    return Files(*told);
}

bool HandedOverOrFirst(const QString& name, const QStringList& files,
                       std::unique_ptr<amxFirstInstance>& first) {
    // A first instance that ends between this start's two steps leaves the
    // name free again: another round takes it or finds its successor.
    for (int round = 0; round < 3; ++round) {
        first = amxFirstInstance::Listen(name);
        if (first || files.isEmpty()) {
            return false;
        }
        switch (HandFilesOver(name, files, kHandOverMilliseconds)) {
            case HandOverResult::Taken:
                return true;
            case HandOverResult::NoInstance:
                continue;
            case HandOverResult::Failed:
                return false;
        }
    }
    return false;
}
