// SPDX-License-Identifier: MIT
// Other programs busy with the same files: writers appending or renaming new
// versions in, other conversions of the same file, and limits on threads and
// descriptors. The hooks between the engine's steps make each of them
// happen at exactly the moment that matters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Call;
using amxtest::Concat;
using amxtest::Point;
using amxtest::ReadBytes;
using amxtest::ScopedFaults;
using amxtest::ScopedHook;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
// Another program's file, put under the input's name.
const Bytes kTheirs = Concat(amxtest::WindowsV5Header(), amxtest::SampleBody());
const Bytes kRecord = {'r', 'e', 'c', 'o', 'r', 'd', '\n'};

// Overwrites the first byte of the body with itself, as a writer that
// rewrites a record in place does, and moves the modification time on by a
// second: a write within the same clock tick as the engine's read would
// leave it as it was, which no test can wait for.
void RewriteInPlace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    const unsigned char same = kWindows[56];
    ASSERT_EQ(::pwrite(fd, &same, 1, 56), 1);
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

// Puts `bytes` under `name` the way a deploy or sync tool does: written
// beside it, then renamed over it.
void RenameIn(const std::string& name, const Bytes& bytes) {
    const std::string spare = name + ".incoming";
    WriteBytes(spare, bytes);
    ASSERT_EQ(::rename(spare.c_str(), name.c_str()), 0) << name;
}

int Convert(const std::string& in, AmxConversionResult* result, AmxFailure* failure,
            int targetLayout = 0, const std::string& out = std::string(),
            const volatile std::sig_atomic_t* stop = nullptr) {
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = out.empty() ? nullptr : out.c_str();
    request.targetLayout = targetLayout;
    request.stop = stop;
    return AmxConvert(request, result, failure);
}

// A stop flag for a conversion that may wait for a file the test holds: set
// after a bound, should the test never let the file go, so that the wait
// ends (and the test fails) rather than hang.
class GiveUpLater {
public:
    GiveUpLater()
        : watch_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_.wait_for(lock, std::chrono::seconds(20), [this] { return over_; })) {
                  stop = 1;
              }
          }) {}
    ~GiveUpLater() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            over_ = true;
        }
        done_.notify_one();
        watch_.join();
    }
    GiveUpLater(const GiveUpLater&) = delete;
    GiveUpLater& operator=(const GiveUpLater&) = delete;

    volatile std::sig_atomic_t stop = 0;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread watch_;
};

// Every file of `dir` but the hidden ones, and the contents of those.
std::vector<Bytes> HiddenContents(const TempDir& dir) {
    std::vector<Bytes> contents;
    for (const std::string& name : dir.Names()) {
        if (name[0] == '.') {
            contents.push_back(ReadBytes(dir.File(name)));
        }
    }
    return contents;
}

// ---------------------------------------------------------------------------
// A file written while it is converted keeps what was written.

struct WriteCase {
    const char* name;
    Point when;
    void (*write)(const std::string& path);
    Bytes expected;  // the input afterwards
    int step;        // of the failure
};

void AppendRecord(const std::string& path) { amxtest::AppendBytes(path, kRecord); }

// Appends with the modification time put back, as a file system with a
// coarse clock (FAT's two seconds) shows an append made within the same
// tick: only the size tells.
void AppendKeepingTheTime(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    amxtest::AppendBytes(path, kRecord);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

const WriteCase kWriteCases[] = {
    // Between the read and the last look before the swap.
    {"AppendAfterRead", Point::AfterRead, AppendRecord, Concat(kWindows, kRecord),
     AMX_STEP_CHECK_INPUT},
    {"RewriteAfterRead", Point::AfterRead, RewriteInPlace, kWindows, AMX_STEP_CHECK_INPUT},
    // Once the new file is durable: the destination's last look sees it.
    {"AppendBeforeCommit", Point::BeforeCommit, AppendRecord, Concat(kWindows, kRecord),
     AMX_STEP_REPLACE},
    // After that look, before the swap: the file the swap brings out has
    // grown, so it is swapped back.
    {"AppendBeforeExchange", Point::BeforeExchange, AppendRecord, Concat(kWindows, kRecord),
     AMX_STEP_REPLACE},
    {"RewriteBeforeExchange", Point::BeforeExchange, RewriteInPlace, kWindows, AMX_STEP_REPLACE},
    {"AppendInTheSameTickBeforeCommit", Point::BeforeCommit, AppendKeepingTheTime,
     Concat(kWindows, kRecord), AMX_STEP_REPLACE},
    {"AppendInTheSameTickBeforeExchange", Point::BeforeExchange, AppendKeepingTheTime,
     Concat(kWindows, kRecord), AMX_STEP_REPLACE},
};

void PrintTo(const WriteCase& row, std::ostream* out) { *out << row.name; }

class WrittenMeanwhile : public testing::TestWithParam<WriteCase> {};

TEST_P(WrittenMeanwhile, IsNotConvertedAndKeepsWhatWasWritten) {
    const WriteCase& row = GetParam();
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string script = dir.File("log.amx");
        WriteBytes(script, kWindows);
        AmxFailure failure;
        int code = -1;
        {
            // What a program that takes no turn shows in the file itself:
            // looked at where no lease tells of it opening the file (below).
            ScopedFaults faults;
            faults.FailFrom(Call::Lease, 1, EACCES);
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            const ScopedHook hook(row.when, [&] { row.write(script); });
            code = Convert(script, nullptr, &failure);
        }
        const char* kind = named ? "named" : "unnamed";
        EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED) << kind;
        EXPECT_EQ(failure.step, row.step) << kind;
        EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED) << kind;
        EXPECT_EQ(ReadBytes(script), row.expected) << kind;
        EXPECT_EQ(dir.Names(), Names{"log.amx"}) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenMeanwhile, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& row) {
                             return std::string(row.param.name);
                         });

// ---------------------------------------------------------------------------
// A program that opens the file for writing while it is converted, and
// writes into it later, after the engine's last look at the file.

// A writer that opens the file as a program does that will not block: an
// open held up while a conversion has the file (EWOULDBLOCK) is made again
// once the conversion is over, as a blocking open would return then.
class Writer {
public:
    explicit Writer(std::string path) : path_(std::move(path)) {}
    ~Writer() { Close(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void Open(int flags = O_NONBLOCK) {
        if (fd_ < 0) {
            fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | flags);
            heldUp_ = heldUp_ || (fd_ < 0 && errno == EWOULDBLOCK);
        }
    }
    // Writes `bytes` into the file it has open, if any.
    void Write(const Bytes& bytes) {
        if (fd_ >= 0 && !wrote_) {
            wrote_ = ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        }
    }
    // After the conversion: whatever was not written yet is.
    void Finish(const Bytes& bytes) {
        Open(0);
        Write(bytes);
        Close();
    }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    bool heldUp() const { return heldUp_; }
    bool wrote() const { return wrote_; }

private:
    std::string path_;
    int fd_ = -1;
    bool heldUp_ = false;
    bool wrote_ = false;
};

struct LateWriteCase {
    const char* name;
    Point opens;  // the writer opens the file here, and writes after the commit
    bool batch;
};

const LateWriteCase kLateWriteCases[] = {
    {"OpensAfterRead", Point::AfterRead, false},
    {"OpensBeforeCommit", Point::BeforeCommit, false},
    {"OpensJustBeforeTheSwap", Point::BeforeExchange, false},
    {"OpensAfterReadInABatch", Point::AfterRead, true},
    {"OpensJustBeforeTheSwapInABatch", Point::BeforeExchange, true},
};

void PrintTo(const LateWriteCase& row, std::ostream* out) { *out << row.name; }

int ConvertInBatch(const std::string& in, AmxFailure* failure) {
    int code = -1;
    AmxBatch batch{AmxBatch::Settings()};
    AmxConversion request;
    request.inPath = in.c_str();
    batch.Add(request, [&](int got, const AmxConversion&, const AmxConversionResult&,
                           const AmxFailure& why) {
        code = got;
        *failure = why;
    });
    batch.Finish();
    return code;
}

class OpenedForWriting : public testing::TestWithParam<LateWriteCase> {};

// Signals that a lease being broken may send its holder (SIGIO would end
// the process), counted while it lives.
volatile std::sig_atomic_t signalsSeen = 0;

class ScopedSignalCount {
public:
    ScopedSignalCount() {
        signalsSeen = 0;
        struct sigaction count {};
        count.sa_handler = [](int) { signalsSeen = signalsSeen + 1; };
        ::sigaction(SIGIO, &count, &io_);
        ::sigaction(SIGURG, &count, &urgent_);
    }
    ~ScopedSignalCount() {
        ::sigaction(SIGIO, &io_, nullptr);
        ::sigaction(SIGURG, &urgent_, nullptr);
    }
    ScopedSignalCount(const ScopedSignalCount&) = delete;
    ScopedSignalCount& operator=(const ScopedSignalCount&) = delete;

private:
    struct sigaction io_ {};
    struct sigaction urgent_ {};
};

// Its writes would go into the file the swap displaced, which is removed:
// the conversion is refused instead, and the writer writes into the file
// that keeps the name.
TEST_P(OpenedForWriting, MeanwhileIsNotConvertedAndKeepsWhatItWritesLater) {
    const LateWriteCase& row = GetParam();
    if (!amxtest::LeasesHere()) {
        GTEST_SKIP() << "this system tells no one of opens for writing (no leases here)";
    }
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string script = dir.File("log.amx");
        WriteBytes(script, kWindows);
        Writer writer(script);
        AmxFailure failure;
        int code = -1;
        {
            const ScopedSignalCount signals;
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            const ScopedHook opens(row.opens, [&] { writer.Open(); });
            const ScopedHook writes(Point::AfterCommit, [&] { writer.Write(kRecord); });
            code =
                row.batch ? ConvertInBatch(script, &failure) : Convert(script, nullptr, &failure);
            // Told by the looks, not by a signal the program may not expect.
            EXPECT_EQ(signalsSeen, 0);
        }
        writer.Finish(kRecord);
        const char* kind = named ? "named" : "unnamed";
        EXPECT_TRUE(writer.heldUp()) << kind;
        EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED) << kind;
        EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED) << kind;
        EXPECT_EQ(ReadBytes(script), Concat(kWindows, kRecord)) << kind;
        EXPECT_EQ(dir.Names(), Names{"log.amx"}) << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, OpenedForWriting, testing::ValuesIn(kLateWriteCases),
                         [](const testing::TestParamInfo<LateWriteCase>& row) {
                             return std::string(row.param.name);
                         });

// A program that has the file open for writing when the conversion begins
// (a copy still writing it, a compiler) is waited for: what is converted is
// the file as that program leaves it.
TEST(OpenedForWriting, BeforeTheConversionIsWaitedForUntilItIsClosed) {
    if (!amxtest::LeasesHere()) {
        GTEST_SKIP() << "this system tells no one of opens for writing (no leases here)";
    }
    const auto half = static_cast<std::ptrdiff_t>(kWindows.size() / 2);
    const Bytes firstHalf(kWindows.begin(), kWindows.begin() + half);
    const Bytes secondHalf(kWindows.begin() + half, kWindows.end());
    for (const bool batch : {false, true}) {
        TempDir dir;
        const std::string script = dir.File("copied.amx");
        WriteBytes(script, firstHalf);
        Writer copy(script);
        copy.Open();
        ASSERT_FALSE(copy.heldUp());
        int waits = 0;
        AmxFailure failure;
        int code = -1;
        {
            const GiveUpLater bound;
            const ScopedHook hook(Point::BeforeWait, [&] {
                ++waits;
                copy.Finish(secondHalf);
            });
            AmxConversion request;
            request.inPath = script.c_str();
            request.stop = &bound.stop;
            code =
                batch ? ConvertInBatch(script, &failure) : AmxConvert(request, nullptr, &failure);
        }
        copy.Finish(secondHalf);
        EXPECT_EQ(waits, 1) << batch;
        EXPECT_EQ(code, AMX_CONVERT_OK) << batch << " problem " << failure.problem;
        EXPECT_EQ(ReadBytes(script), kLinux) << batch;
        EXPECT_EQ(dir.Names(), Names{"copied.amx"}) << batch;
    }
}

// One that keeps the file open for writing longer is waited for a while
// only, rather than hang: the file is then left as it was, since what the
// program writes after the swap would be lost; a stop ends the wait sooner.
TEST(OpenedForWriting, ForLongerIsNotConvertedOrAStopEndsTheWait) {
    if (!amxtest::LeasesHere()) {
        GTEST_SKIP() << "this system tells no one of opens for writing (no leases here)";
    }
    amx::testing::SetWaitBound(200);
    for (const bool stopped : {false, true}) {
        TempDir dir;
        const std::string script = dir.File("kept.amx");
        WriteBytes(script, kWindows);
        Writer keeper(script);
        keeper.Open();
        int waits = 0;
        AmxFailure failure;
        {
            GiveUpLater bound;
            const ScopedHook hook(Point::BeforeWait, [&] {
                ++waits;
                bound.stop = stopped ? 1 : 0;
            });
            Convert(script, nullptr, &failure, 0, std::string(), &bound.stop);
        }
        EXPECT_EQ(waits, 1) << stopped;
        EXPECT_EQ(failure.problem, stopped ? AMX_PROBLEM_INTERRUPTED : AMX_PROBLEM_BEING_WRITTEN)
            << stopped;
        EXPECT_EQ(ReadBytes(script), kWindows) << stopped;
        EXPECT_EQ(dir.Names(), Names{"kept.amx"}) << stopped;
    }
    amx::testing::SetWaitBound(0);
}

// ---------------------------------------------------------------------------
// What a swap brings out is looked at; only the engine's own file is removed.

// A new version renamed in just before the swap: the swap brings it out, and
// it gets its name back; the converted file is what goes.
TEST(SwapBack, GivesARenamedInFileItsNameBack) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    AmxFailure failure;
    int code = -1;
    {
        const ScopedHook hook(Point::BeforeExchange, [&] { RenameIn(script, kTheirs); });
        code = Convert(script, nullptr, &failure);
    }
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.step, AMX_STEP_REPLACE);
    EXPECT_EQ(ReadBytes(script), kTheirs);
    EXPECT_EQ(dir.Names(), Names{"s.amx"});
}

// A new version renamed in before the name is looked at for the swap is not
// swapped at all: between a swap and its swap back, the other program's
// file would stand under the hidden name, where another process's sweep
// could take it for a leftover.
TEST(SwapBack, NameTakenBeforeTheSwapIsNotSwapped) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    AmxFailure failure;
    int code = -1;
    std::atomic<int> renames{0};
    {
        const ScopedHook hook(Point::BeforeCommit, [&] { RenameIn(script, kTheirs); });
        amx::testing::SetFaultInjector([&](Call call) {
            renames += call == Call::Rename ? 1 : 0;
            return 0;
        });
        code = Convert(script, nullptr, &failure);
        amx::testing::SetFaultInjector(nullptr);
    }
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.step, AMX_STEP_REPLACE);
    EXPECT_EQ(renames.load(), 0);
    EXPECT_EQ(ReadBytes(script), kTheirs);
    EXPECT_EQ(dir.Names(), Names{"s.amx"});
}

// Two versions renamed in, one before the swap and one right after it: the
// newer keeps the name and the older is not deleted. Swapping back blindly
// would have given the name the older one and deleted the newer.
TEST(SwapBack, NeverRemovesAFileItDidNotMake) {
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string script = dir.File("s.amx");
        WriteBytes(script, kWindows);
        const Bytes older = Concat(kTheirs, {'1'});
        const Bytes newer = Concat(kTheirs, {'2'});
        AmxFailure failure;
        int code = -1;
        int swaps = 0;
        {
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            const ScopedHook before(Point::BeforeExchange, [&] { RenameIn(script, older); });
            const ScopedHook after(Point::AfterExchange, [&] {
                if (++swaps == 1) {
                    RenameIn(script, newer);
                }
            });
            code = Convert(script, nullptr, &failure);
        }
        const char* kind = named ? "named" : "unnamed";
        EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED) << kind;
        EXPECT_EQ(swaps, 1) << kind;
        EXPECT_EQ(ReadBytes(script), newer) << kind;
        EXPECT_EQ(HiddenContents(dir), std::vector<Bytes>{older}) << kind;
    }
}

// A version renamed in before the swap, and a newer one in the instant
// between the engine's last look and its swap back: the newer gets the name,
// the older stays hidden, and only the engine's own file is gone.
TEST(SwapBack, AFileRenamedInJustBeforeTheSwapBackKeepsTheName) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    const Bytes older = Concat(kTheirs, {'1'});
    const Bytes newer = Concat(kTheirs, {'2'});
    int renames = 0;
    int swaps = 0;
    AmxFailure failure;
    int code = -1;
    {
        amx::testing::SetFaultInjector([&](Call call) {
            // The second rename is the swap back.
            if (call == Call::Rename && ++renames == 2) {
                RenameIn(script, newer);
            }
            return 0;
        });
        const ScopedHook before(Point::BeforeExchange, [&] { RenameIn(script, older); });
        const ScopedHook after(Point::AfterExchange, [&] { ++swaps; });
        code = Convert(script, nullptr, &failure);
        amx::testing::SetFaultInjector(nullptr);
    }
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(swaps, 3);  // the swap, the swap back, and the newer one's back again
    EXPECT_EQ(ReadBytes(script), newer);
    EXPECT_EQ(HiddenContents(dir), std::vector<Bytes>{older});
}

// The hidden temporary name in `dir` (there is one while a swap is on).
std::string TemporaryIn(const TempDir& dir) {
    for (const std::string& name : dir.Names()) {
        if (name[0] == '.') {
            return dir.File(name);
        }
    }
    return std::string();
}

// Two writers at the swap: the first opens the file just before it (its
// lease breaks, so the old file is to get the name back), the second opens
// the name in the instant after it, when the name holds the new file. The
// swap back would take that file away from the second writer and remove
// it, with its record: the new file keeps the name instead, and the old one
// is kept beside it, so that neither writer loses anything. Each opens as a
// program that will not block does, and writes once the conversion is over
// (see Writer).
TEST(TwoWriters, AtTheSwapLoseNoRecord) {
    if (!amxtest::LeasesHere()) {
        GTEST_SKIP() << "this system tells no one of opens for writing (no leases here)";
    }
    const ScopedSignalCount signals;
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    Writer first(script);
    Writer second(script);
    const Bytes recordA = {'A', '\n'};
    const Bytes recordB = {'B', '\n'};
    AmxConversionResult result;
    AmxFailure failure;
    int code = -1;
    {
        const ScopedHook before(Point::BeforeExchange, [&] { first.Open(); });
        int swaps = 0;
        const ScopedHook after(Point::AfterExchange, [&] {
            if (++swaps == 1) {
                second.Open();
                second.Write(recordB);
            }
        });
        code = Convert(script, &result, &failure);
    }
    EXPECT_TRUE(first.heldUp());
    EXPECT_TRUE(second.heldUp());
    second.Finish(recordB);
    first.Finish(recordA);
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.step, AMX_STEP_REPLACE);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_WRITTEN_AS_REPLACED);
    EXPECT_EQ(result.keptAs, "s.amx.~1~");
    EXPECT_FALSE(result.keptIsConverted);
    EXPECT_EQ(ReadBytes(script), Concat(Concat(kLinux, recordB), recordA));
    EXPECT_EQ(ReadBytes(dir.File("s.amx.~1~")), kWindows);
    EXPECT_EQ(dir.Names(), (Names{"s.amx", "s.amx.~1~"}));
    EXPECT_EQ(signalsSeen, 0);
}

struct RenamedOverCase {
    const char* name;
    Point at;            // another program renames its file over the hidden temporary name here
    const char* keptAs;  // where the file as it was is kept, or ""
};

void PrintTo(const RenamedOverCase& row, std::ostream* out) { *out << row.name; }

class RenamedOverTheTemporary : public testing::TestWithParam<RenamedOverCase> {};

// Another user renames a file of his own over the converter's hidden
// temporary name: before the swap (over the new file) or after it (over
// the old one). Either way the name ends with that user's file, and the
// failure says so, never that the file was left unchanged; before the
// swap, the old file was once removed too and the conversion reported done.
TEST_P(RenamedOverTheTemporary, IsToldAsTheNameHoldingAnotherProgramsFile) {
    const RenamedOverCase& row = GetParam();
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    AmxConversionResult result;
    AmxFailure failure;
    int code = -1;
    {
        int calls = 0;
        const ScopedHook hook(row.at, [&] {
            if (++calls == 1) {
                RenameIn(TemporaryIn(dir), kTheirs);
            }
        });
        code = Convert(script, &result, &failure);
    }
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.step, AMX_STEP_REPLACE);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_REPLACED);
    EXPECT_EQ(AmxFailureText(failure),
              "was replaced by another program during the conversion, and holds that program's "
              "file now");
    EXPECT_EQ(ReadBytes(script), kTheirs);
    EXPECT_EQ(result.keptAs, row.keptAs);
    EXPECT_FALSE(result.keptIsConverted);
    EXPECT_EQ(HiddenContents(dir), std::vector<Bytes>{});
    if (*row.keptAs != '\0') {
        EXPECT_EQ(ReadBytes(dir.File(row.keptAs)), kWindows);
    }
}

const RenamedOverCase kRenamedOver[] = {
    // The old file, left under the hidden name, would be swept by its
    // owner's next conversion: it is kept beside the name instead.
    {"BeforeTheSwap", Point::BeforeExchange, "s.amx.~1~"},
    {"AfterTheSwap", Point::AfterExchange, ""},
};

INSTANTIATE_TEST_SUITE_P(Moments, RenamedOverTheTemporary, testing::ValuesIn(kRenamedOver),
                         [](const testing::TestParamInfo<RenamedOverCase>& row) {
                             return std::string(row.param.name);
                         });

// Another program swaps the two names back in the instant after the swap:
// the new file is under the hidden name again, and no one writes it. It is
// removed, as on every failure; it was once left behind.
TEST(SwappedBack, LeavesNothingOfTheConvertersOwn) {
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    AmxFailure failure;
    int code = -1;
    {
        int calls = 0;
        const ScopedHook hook(Point::AfterExchange, [&] {
            if (++calls == 1) {
                ASSERT_EQ(::renameat2(AT_FDCWD, TemporaryIn(dir).c_str(), AT_FDCWD, script.c_str(),
                                      RENAME_EXCHANGE),
                          0);
            }
        });
        code = Convert(script, nullptr, &failure);
    }
    EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
    EXPECT_EQ(ReadBytes(script), kWindows);
    EXPECT_EQ(dir.Names(), Names{"s.amx"});
}

// ---------------------------------------------------------------------------
// Conversions of the same file take turns.

class HeldFile {
public:
    explicit HeldFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~HeldFile() { Release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Take() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
    void Release() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// Whether another conversion could take the file's turn now.
bool Free(const std::string& path) {
    HeldFile probe(path);
    return probe.Take();
}

TEST(Turns, AConversionHoldsItsFileFromTheReadToTheCommit) {
    for (const Point point : {Point::AfterRead, Point::BeforeCommit, Point::BeforeExchange}) {
        TempDir dir;
        const std::string script = dir.File("s.amx");
        WriteBytes(script, kWindows);
        int seen = -1;
        {
            const ScopedHook hook(point, [&] { seen = Free(script) ? 1 : 0; });
            EXPECT_EQ(Convert(script, nullptr, nullptr), AMX_CONVERT_OK);
        }
        EXPECT_EQ(seen, 0) << "point " << static_cast<int>(point);
        EXPECT_EQ(ReadBytes(script), kLinux);
        EXPECT_TRUE(Free(script));
    }
}

struct TurnCase {
    const char* name;
    int targetLayout;
    int code;
    int action;
    int sourceLayout;  // what the waiting conversion found
    Bytes expected;
};

const TurnCase kTurnCases[] = {
    // Toggling: the second conversion converts the first one's result back.
    {"Toggle", 0, AMX_CONVERT_OK, AMX_ACTION_CONVERTED, AMX_LAYOUT_LINUX, kWindows},
    // To one layout: the second finds nothing left to do.
    {"ToLinux", AMX_LAYOUT_LINUX, AMX_CONVERT_OK, AMX_ACTION_SKIPPED, AMX_LAYOUT_LINUX, kLinux},
};

void PrintTo(const TurnCase& row, std::ostream* out) { *out << row.name; }

class WaitsItsTurn : public testing::TestWithParam<TurnCase> {};

// Another conversion holds the file and replaces it with its result: this
// one waits, then converts what it finds under the name.
TEST_P(WaitsItsTurn, AndSeesTheFirstConversionsResult) {
    const TurnCase& row = GetParam();
    TempDir dir;
    const std::string script = dir.File("s.amx");
    WriteBytes(script, kWindows);
    HeldFile other(script);
    ASSERT_TRUE(other.Take());
    int waits = 0;
    AmxConversionResult result;
    int code = -1;
    {
        const GiveUpLater bound;
        const ScopedHook hook(Point::BeforeWait, [&] {
            ++waits;
            RenameIn(script, kLinux);
            other.Release();
        });
        code = Convert(script, &result, nullptr, row.targetLayout, std::string(), &bound.stop);
    }
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(result.action, row.action);
    EXPECT_EQ(result.sourceLayout, row.sourceLayout);
    EXPECT_EQ(ReadBytes(script), row.expected);
    EXPECT_EQ(dir.Names(), Names{"s.amx"});
}

INSTANTIATE_TEST_SUITE_P(Turns, WaitsItsTurn, testing::ValuesIn(kTurnCases),
                         [](const testing::TestParamInfo<TurnCase>& row) {
                             return std::string(row.param.name);
                         });

// An output that another conversion holds is waited for without holding the
// input, so that two conversions writing each other's input cannot wait for
// each other for ever.
TEST(Turns, AnOutputIsWaitedForWithoutHoldingTheInput) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    WriteBytes(out, kTheirs);
    HeldFile other(out);
    ASSERT_TRUE(other.Take());
    int inputFree = -1;
    {
        const GiveUpLater bound;
        const ScopedHook hook(Point::BeforeWait, [&] {
            inputFree = Free(in) ? 1 : 0;
            other.Release();
        });
        EXPECT_EQ(Convert(in, nullptr, nullptr, 0, out, &bound.stop), AMX_CONVERT_OK);
    }
    EXPECT_EQ(inputFree, 1);
    EXPECT_EQ(ReadBytes(out), kLinux);
    EXPECT_EQ(ReadBytes(in), kWindows);
}

// In a batch, a file held by another conversion is done after its group,
// when the batch holds nothing: the others of the group are done by then.
TEST(Turns, ABatchDoesAHeldFileAfterItsGroup) {
    TempDir dir;
    const std::vector<std::string> scripts = {dir.File("a.amx"), dir.File("b.amx"),
                                              dir.File("c.amx")};
    for (const std::string& script : scripts) {
        WriteBytes(script, kWindows);
    }
    HeldFile other(scripts[1]);
    ASSERT_TRUE(other.Take());
    std::vector<Bytes> othersWhenWaiting;
    std::vector<bool> freeWhenWaiting;
    std::vector<int> sources;
    {
        const ScopedHook hook(Point::BeforeWait, [&] {
            othersWhenWaiting = {ReadBytes(scripts[0]), ReadBytes(scripts[2])};
            // Nothing of the group is held now, its new files included:
            // another conversion waiting for one of them would wait for ever.
            freeWhenWaiting = {Free(scripts[0]), Free(scripts[2])};
            RenameIn(scripts[1], kLinux);
            other.Release();
        });
        const GiveUpLater bound;
        AmxBatch::Settings settings;
        settings.workers = 3;
        settings.stop = &bound.stop;
        AmxBatch batch(settings);
        for (const std::string& script : scripts) {
            AmxConversion request;
            request.inPath = script.c_str();
            batch.Add(request, [&](int code, const AmxConversion&,
                                   const AmxConversionResult& result, const AmxFailure&) {
                EXPECT_EQ(code, AMX_CONVERT_OK);
                sources.push_back(result.sourceLayout);
            });
        }
        batch.Finish();
    }
    EXPECT_EQ(othersWhenWaiting, (std::vector<Bytes>{kLinux, kLinux}));
    EXPECT_EQ(freeWhenWaiting, (std::vector<bool>{true, true}));
    EXPECT_EQ(sources,
              (std::vector<int>{AMX_LAYOUT_WINDOWS, AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS}));
    EXPECT_EQ(ReadBytes(scripts[0]), kLinux);
    EXPECT_EQ(ReadBytes(scripts[1]), kWindows);
    EXPECT_EQ(ReadBytes(scripts[2]), kLinux);
    EXPECT_EQ(dir.Names(), (Names{"a.amx", "b.amx", "c.amx"}));
}

// A stop (Ctrl+C) while a batch waits for a held file ends the wait: the
// file is reported as interrupted and left as it was.
TEST(Turns, AStopEndsTheWaitForAHeldFile) {
    TempDir dir;
    const std::string script = dir.File("held.amx");
    WriteBytes(script, kWindows);
    HeldFile other(script);
    ASSERT_TRUE(other.Take());
    GiveUpLater bound;
    int waits = 0;
    std::vector<int> problems;
    {
        const ScopedHook hook(Point::BeforeWait, [&] {
            ++waits;
            bound.stop = 1;
        });
        AmxBatch::Settings settings;
        settings.stop = &bound.stop;
        AmxBatch batch(settings);
        AmxConversion request;
        request.inPath = script.c_str();
        batch.Add(request, [&](int, const AmxConversion&, const AmxConversionResult&,
                               const AmxFailure& failure) { problems.push_back(failure.problem); });
        batch.Finish();
    }
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(problems, std::vector<int>{AMX_PROBLEM_INTERRUPTED});
    EXPECT_EQ(ReadBytes(script), kWindows);
}

// ---------------------------------------------------------------------------
// Limits are adapted to.

// Converts `count` fresh Windows files of `dir` in one batch of `workers`;
// returns how many were converted.
int ConvertMany(const TempDir& dir, int count, unsigned workers) {
    AmxBatch::Settings settings;
    settings.workers = workers;
    std::vector<std::string> scripts;
    for (int i = 0; i < count; ++i) {
        scripts.push_back(dir.File("f" + std::to_string(i) + ".amx"));
        WriteBytes(scripts.back(), kWindows);
    }
    int converted = 0;
    {
        AmxBatch batch(settings);
        for (const std::string& script : scripts) {
            AmxConversion request;
            request.inPath = script.c_str();
            batch.Add(request, [&](int code, const AmxConversion&, const AmxConversionResult&,
                                   const AmxFailure&) { converted += code == AMX_CONVERT_OK; });
        }
    }
    for (const std::string& script : scripts) {
        converted -= ReadBytes(script) == kLinux ? 0 : 1000;
    }
    return converted;
}

TEST(Limits, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    TempDir dir;
    ScopedFaults faults;
    faults.FailFrom(Call::StartThread, 3, EAGAIN);
    EXPECT_EQ(ConvertMany(dir, 40, 8), 40);
}

// A process with as few descriptors as a small container gives (16, of
// which the standard three are taken) still converts every file.
TEST(Limits, AFewDescriptorsConvertEveryFileOneAtATime) {
    TempDir dir;
    const int converted = amxtest::RunInChild([&] {
        const auto limit = static_cast<rlim_t>(amxtest::DescriptorsHeld() + 13);
        const struct rlimit few = {limit, limit};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) {
            return 255;
        }
        return ConvertMany(dir, 60, 16);
    });
    EXPECT_EQ(converted, 60);
}

// A limit on threads (here: no thread beyond the process's own, for the
// user it runs as) leaves the batch to the calling thread.
TEST(Limits, NoThreadAtAllStillConvertsEverything) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run the batch as a user whose thread limit applies";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Text().c_str(), 0777), 0);
    const int converted = amxtest::RunInChild(
        [&] {
            const struct rlimit none = {1, 1};
            if (::setrlimit(RLIMIT_NPROC, &none) != 0) {
                return 255;
            }
            return ConvertMany(dir, 30, 8);
        },
        true);
    EXPECT_EQ(converted, 30);
}

// ---------------------------------------------------------------------------
// File systems without modes, renames that refuse a taken name, or links.

struct SimpleCase {
    const char* name;
    mode_t mode;  // of the old file, and of the new one as the mount shows it
    int code;
};

// fchmod on FAT and exFAT says ENOSYS or EPERM; the mode shown is the
// mount's, for the old file as for the new one. Here the new file is made
// 0600: the old one has that mode, or another.
const SimpleCase kModeCases[] = {
    {"ShownModeIsTheOldOne", 0600, AMX_CONVERT_OK},
    {"ShownModeDiffers", 0644, AMX_CONVERT_CANNOT_WRITE},
};

void PrintTo(const SimpleCase& row, std::ostream* out) { *out << row.name; }

class NoModes : public testing::TestWithParam<SimpleCase> {};

TEST_P(NoModes, ConvertWhereTheModeShownIsTheOldOne) {
    const SimpleCase& row = GetParam();
    for (const int error : {ENOSYS, EPERM, EOPNOTSUPP}) {
        TempDir dir;
        const std::string script = dir.File("s.amx");
        WriteBytes(script, kWindows);
        ASSERT_EQ(::chmod(script.c_str(), row.mode), 0);
        ScopedFaults faults;
        faults.FailFrom(Call::SetMode, 1, error);
        EXPECT_EQ(Convert(script, nullptr, nullptr), row.code) << error;
        EXPECT_EQ(ReadBytes(script), row.code == AMX_CONVERT_OK ? kLinux : kWindows) << error;
        EXPECT_EQ(dir.Names(), Names{"s.amx"});
    }
}

INSTANTIATE_TEST_SUITE_P(Fat, NoModes, testing::ValuesIn(kModeCases),
                         [](const testing::TestParamInfo<SimpleCase>& row) {
                             return std::string(row.param.name);
                         });

// A new output name where neither RENAME_NOREPLACE (EINVAL) nor hard links
// (EPERM) exist: taken exclusively, never over another file.
TEST(NoLinks, ANewNameIsTakenExclusively) {
    for (const bool takenMeanwhile : {false, true}) {
        TempDir dir;
        const std::string in = dir.File("in.amx");
        const std::string out = dir.File("out.amx");
        WriteBytes(in, kWindows);
        const amxtest::ScopedNamedTemporaries named;
        ScopedFaults faults;
        faults.FailNth(Call::Rename, 1, EINVAL).FailNth(Call::Link, 1, EPERM);
        AmxFailure failure;
        int code = -1;
        {
            const ScopedHook hook(Point::BeforeCommit, [&] {
                if (takenMeanwhile) {
                    WriteBytes(out, kTheirs);
                }
            });
            code = Convert(in, nullptr, &failure, 0, out);
        }
        if (takenMeanwhile) {
            EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE);
            EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
            EXPECT_EQ(ReadBytes(out), kTheirs);
        } else {
            EXPECT_EQ(code, AMX_CONVERT_OK) << AmxFailureText(failure);
            EXPECT_EQ(ReadBytes(out), kLinux);
        }
        EXPECT_EQ(ReadBytes(in), kWindows);
        EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
    }
}

}  // namespace
