// SPDX-License-Identifier: MIT
// Big inputs, converted a piece at a time: copied by the kernel where it
// can, read and written through a small buffer where it cannot, in memory
// that does not grow with the file, and checked as a whole read is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "amxengine.h"
#include "faultinjection.h"
#include "faultscope.h"
#include "filelayer.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Call;
using amxtest::Concat;
using amxtest::ReadBytes;
using amxtest::ScopedFaults;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

// Two and a half pieces of the copy's buffer of the sample body over and
// over, so that a byte out of place shows.
const Bytes kBody = amxtest::SampleBody(amx::kWatchedReadPiece * 5 / 2);
const Bytes kWindows4 = amxtest::WholeFile(amxtest::WindowsV4Header(), kBody);
const Bytes kLinux4 = amxtest::WholeFile(amxtest::LinuxV4Header(), kBody);
const Bytes kWindows5 = amxtest::WholeFile(amxtest::WindowsV5Header(), kBody);
const Bytes kLinux5 = amxtest::WholeFile(amxtest::LinuxV5Header(), kBody);

// Every input is streamed while it lives, however small.
class ScopedStreaming {
public:
    ScopedStreaming() { amx::testing::SetStreamedFrom(1); }
    ~ScopedStreaming() { amx::testing::SetStreamedFrom(0); }
    ScopedStreaming(const ScopedStreaming&) = delete;
    ScopedStreaming& operator=(const ScopedStreaming&) = delete;
};

struct StreamCase {
    const char* name;
    const Bytes* input;
    bool toNewFile;
    int targetLayout;  // 0: the other one
    const Bytes* expected;
    int action;
};

void PrintTo(const StreamCase& row, std::ostream* out) { *out << row.name; }

// clang-format off
const StreamCase kStreamCases[] = {
    {"WindowsV4InPlace", &kWindows4, false, 0, &kLinux4, AMX_ACTION_CONVERTED},
    {"LinuxV5InPlace", &kLinux5, false, 0, &kWindows5, AMX_ACTION_CONVERTED},
    {"WindowsV5ToNewFile", &kWindows5, true, 0, &kLinux5, AMX_ACTION_CONVERTED},
    // The same layout to another file: the whole file is the body.
    {"CopiedToNewFile", &kLinux4, true, AMX_LAYOUT_LINUX, &kLinux4, AMX_ACTION_COPIED},
};
// clang-format on

// Whether the kernel copies, or (as between file systems, or on FUSE) the
// pieces are read and written.
class Streamed : public testing::TestWithParam<std::tuple<StreamCase, bool>> {};

TEST_P(Streamed, ConvertsByteForByte) {
    const StreamCase& row = std::get<0>(GetParam());
    const bool kernelCopies = std::get<1>(GetParam());
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, *row.input);
    const ScopedStreaming streaming;
    ScopedFaults faults;
    if (!kernelCopies) {
        faults.FailFrom(Call::Copy, 1, EXDEV);
    }
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = row.toNewFile ? out.c_str() : nullptr;
    request.targetLayout = row.targetLayout;
    AmxConversionResult result;
    ASSERT_EQ(AmxConvert(request, &result, nullptr), AMX_CONVERT_OK);
    EXPECT_EQ(result.action, row.action);
    EXPECT_EQ(ReadBytes(row.toNewFile ? out : in), *row.expected);
    if (row.toNewFile) {
        EXPECT_EQ(ReadBytes(in), *row.input);
    }
    EXPECT_EQ(dir.Names(), row.toNewFile ? (Names{"in.amx", "out.amx"}) : Names{"in.amx"});
    // The kernel copies a body that keeps its place in the file, the whole
    // of it at once; a body that the header shifts, or one the kernel cannot
    // copy (after the one try), is read in pieces of the buffer (three of
    // 1 MiB). The header is read before and after either.
    const auto count = [&](Call call) {
        return std::count(faults.calls.begin(), faults.calls.end(), call);
    };
    const bool inPlaceInTheFile = row.action == AMX_ACTION_COPIED;
    EXPECT_EQ(count(Call::Copy), inPlaceInTheFile ? 1 : 0);
    EXPECT_EQ(count(Call::Read), inPlaceInTheFile && kernelCopies ? 2 : 5);
}

INSTANTIATE_TEST_SUITE_P(Big, Streamed,
                         testing::Combine(testing::ValuesIn(kStreamCases), testing::Bool()),
                         [](const testing::TestParamInfo<Streamed::ParamType>& row) {
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) ? "Copied" : "ReadAndWritten");
                         });

// Progress is told after each piece: each byte of the body is read once and
// written once, and the last step is the total.
TEST(Streamed, TellsProgressInPiecesAndStopsBetweenThem) {
    for (const bool stopped : {false, true}) {
        TempDir dir;
        const std::string in = dir.File("in.amx");
        WriteBytes(in, kWindows4);
        const ScopedStreaming streaming;
        struct Watch {
            std::vector<std::pair<long long, long long>> steps;
            volatile std::sig_atomic_t stop = 0;
            bool stopAtFirstPiece = false;
        } watch;
        watch.stopAtFirstPiece = stopped;
        AmxConversion request;
        request.inPath = in.c_str();
        request.progressContext = &watch;
        request.progress = [](void* context, long long done, long long total) {
            auto* seen = static_cast<Watch*>(context);
            seen->steps.emplace_back(done, total);
            if (seen->stopAtFirstPiece && done > 0) {
                seen->stop = 1;
            }
        };
        request.stop = &watch.stop;
        AmxFailure failure;
        const int code = AmxConvert(request, nullptr, &failure);

        const auto size = static_cast<long long>(kWindows4.size());
        const long long total = size + static_cast<long long>(kLinux4.size());
        const auto header = static_cast<long long>(amxtest::WindowsV4Header().size());
        const auto newHeader = static_cast<long long>(amxtest::LinuxV4Header().size());
        const auto piece = static_cast<long long>(amx::kWatchedReadPiece);
        std::vector<std::pair<long long, long long>> expected = {{0, total}};
        const long long body = size - header;
        for (long long copied = piece;; copied += piece) {
            const long long done = std::min(copied, body);
            expected.emplace_back(header + done + newHeader + done, total);
            if (done == body || stopped) {
                break;
            }
        }
        EXPECT_EQ(watch.steps, expected) << stopped;
        if (stopped) {
            EXPECT_EQ(failure.problem, AMX_PROBLEM_INTERRUPTED);
            EXPECT_EQ(ReadBytes(in), kWindows4);
        } else {
            EXPECT_EQ(code, AMX_CONVERT_OK);
            EXPECT_EQ(ReadBytes(in), kLinux4);
        }
        EXPECT_EQ(dir.Names(), Names{"in.amx"}) << stopped;
    }
}

// What is copied must be what was checked: a file changed while it is
// copied is refused, before anything is flushed, and left as the change left
// it; a read or a write that fails is a failure of its own step, with
// nothing left behind.
struct ChangeCase {
    const char* name;
    // Copied by the kernel: the same layout to another file, whose body
    // keeps its place (a converted body is shifted, and read and written).
    bool kernelCopies;
    void (*change)(const std::string& path);  // at the first piece
    int failCall;                             // -1: none
    int failNth;
    int failError;
    int step;
    int problem;
    int systemError;
    bool changed;  // the input is not what it was
};

void PrintTo(const ChangeCase& row, std::ostream* out) { *out << row.name; }

void Append(const std::string& path) { amxtest::AppendBytes(path, {'m', 'o', 'r', 'e'}); }

// The same size, and a header of the other layout over the first bytes,
// within the same tick of the clock as the file's last change: the
// modification time stays as it was (only the change time moves on).
void RewriteHeader(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    const Bytes header = amxtest::LinuxV4Header();
    ASSERT_EQ(::pwrite(fd, header.data(), 40, 0), 40);
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

// clang-format off
const ChangeCase kChangeCases[] = {
    {"AppendedWhileCopied", true, Append, -1, 0, 0, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED, 0, true},
    {"HeaderRewrittenWhileCopied", true, RewriteHeader, -1, 0, 0, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED, 0, true},
    {"AppendedWhileRead", false, Append, -1, 0, 0, AMX_STEP_CHECK_INPUT, AMX_PROBLEM_CHANGED, 0, true},
    // The first read is the header's, before the copy.
    {"ReadFails", false, nullptr, static_cast<int>(Call::Read), 3, EIO, AMX_STEP_READ_INPUT, AMX_PROBLEM_SYSTEM, EIO, false},
    // The first write is the new header.
    {"DiskFullDuringTheCopy", false, nullptr, static_cast<int>(Call::Write), 2, ENOSPC, AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, ENOSPC, false},
};
// clang-format on

class StreamedInput : public testing::TestWithParam<ChangeCase> {};

TEST_P(StreamedInput, ChangedOrFailingIsRefusedAndLeftAlone) {
    const ChangeCase& row = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows4);
    AmxFailure failure;
    int code = -1;
    {
        const ScopedStreaming streaming;
        std::map<Call, int> counts;
        amx::testing::SetFaultInjector([&](Call call) {
            const int nth = ++counts[call];
            // At the first piece of the body (the first read is the header's).
            const bool firstPiece = call == Call::Copy
                                        ? nth == 1
                                        : call == Call::Read && nth == 2 && counts[Call::Copy] == 0;
            if (firstPiece && row.change != nullptr) {
                row.change(in);
            }
            // No lease: the change is made on the converting thread, whose
            // open for writing would wait for its own lease.
            if (call == Call::Lease) {
                return EACCES;
            }
            const bool failing = row.failCall >= 0 && call == static_cast<Call>(row.failCall);
            return failing && nth == row.failNth ? row.failError : 0;
        });
        AmxConversion request;
        request.inPath = in.c_str();
        const std::string out = dir.File("out.amx");
        if (row.kernelCopies) {
            request.outPath = out.c_str();
            request.targetLayout = AMX_LAYOUT_WINDOWS;
        }
        code = AmxConvert(request, nullptr, &failure);
        amx::testing::SetFaultInjector(nullptr);
        // Seen once the copy is over, before the new file is flushed.
        EXPECT_EQ(counts[Call::Flush], 0);
    }
    const Bytes after = ReadBytes(in);
    EXPECT_NE(code, AMX_CONVERT_OK);
    EXPECT_EQ(failure.step, row.step);
    EXPECT_EQ(failure.problem, row.problem);
    EXPECT_EQ(failure.systemError, row.systemError);
    if (row.changed) {
        EXPECT_NE(after, kWindows4);
        EXPECT_NE(after, kLinux4);
    } else {
        EXPECT_EQ(after, kWindows4);
    }
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

INSTANTIATE_TEST_SUITE_P(Big, StreamedInput, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& row) {
                             return std::string(row.param.name);
                         });

// A big file by the file layer's own measure is converted in memory that
// does not grow with it: the peak of the process's resident memory grows by
// far less than the file.
TEST(Streamed, BigFileTakesLittleMemory) {
    TempDir dir;
    const std::string in = dir.File("big.amx");
    constexpr off_t kSize = off_t{64} << 20;
    {
        // Sparse: made without the test holding it in memory.
        const int fd = ::open(in.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        Bytes header = amxtest::WindowsV4Header();
        header[0] = static_cast<unsigned char>(kSize & 0xFF);  // the header's size field
        header[1] = static_cast<unsigned char>((kSize >> 8) & 0xFF);
        header[2] = static_cast<unsigned char>((kSize >> 16) & 0xFF);
        header[3] = static_cast<unsigned char>((kSize >> 24) & 0xFF);
        ASSERT_EQ(::pwrite(fd, header.data(), header.size(), 0),
                  static_cast<ssize_t>(header.size()));
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ::close(fd);
    }
    const int grewMiB = amxtest::RunInChild([&] {
        struct rusage before {};
        ::getrusage(RUSAGE_SELF, &before);
        AmxConversion request;
        request.inPath = in.c_str();
        if (AmxConvert(request, nullptr, nullptr) != AMX_CONVERT_OK) {
            return 255;
        }
        struct rusage after {};
        ::getrusage(RUSAGE_SELF, &after);
        const long grown = (after.ru_maxrss - before.ru_maxrss) / 1024;  // MiB
        return static_cast<int>(std::min(grown, 254L));
    });
    EXPECT_LT(grewMiB, 16) << "MiB more at the peak, for a file of 64 MiB";
    struct stat status {};
    ASSERT_EQ(::stat(in.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, kSize + 8);
}

// A sparse script: its header and a little of its body, then a hole of
// `hole` bytes, then a little more data, and a hole at the end too where
// `endsInAHole`. Returns false where the file system keeps no holes.
bool WriteSparse(const std::string& path, const Bytes& header, long long hole, bool endsInAHole,
                 long long& size) {
    const Bytes part = amxtest::SampleBody(8192);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool written =
        ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
        ::write(fd, part.data(), part.size()) == static_cast<ssize_t>(part.size());
    const off_t tail = static_cast<off_t>(header.size() + part.size()) + hole;
    written = written &&
              ::pwrite(fd, part.data(), part.size(), tail) == static_cast<ssize_t>(part.size());
    size = tail + static_cast<long long>(part.size()) + (endsInAHole ? hole : 0);
    written = written && ::ftruncate(fd, size) == 0;
    struct stat status {};
    const bool sparse = written && ::fstat(fd, &status) == 0 && status.st_blocks * 512 < size;
    ::close(fd);
    return sparse;
}

// The bytes of `path` from `at` on, `length` of them.
Bytes ReadAt(const std::string& path, long long at, std::size_t length) {
    Bytes bytes(length);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd >= 0 ? ::pread(fd, bytes.data(), length, at) : -1;
    ::close(fd);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

long long DiskUse(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_blocks) * 512 : -1;
}

struct SparseCase {
    const char* name;
    bool windows;  // the input's layout: Windows (converted to Linux) or Linux
    bool toNewFile;
    int targetLayout;  // 0: the other one; the input's own: copied unchanged to a new file
    bool endsInAHole;
};

void PrintTo(const SparseCase& row, std::ostream* out) { *out << row.name; }

class Sparse : public testing::TestWithParam<SparseCase> {};

// A sparse input stays sparse: its holes, shifted by the header's change,
// are holes in the new file, which takes no more disk than the input plus
// that change, rounded to blocks. It was once written out in full.
TEST_P(Sparse, StaysSparse) {
    const SparseCase& row = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    Bytes header = row.windows ? amxtest::WindowsV4Header() : amxtest::LinuxV4Header();
    Bytes other = row.windows ? amxtest::LinuxV4Header() : amxtest::WindowsV4Header();
    const long long hole = 64LL << 20;
    long long size = 0;
    // Written twice: the size field (offset 0) is the file's length.
    if (!WriteSparse(in, header, hole, row.endsInAHole, size)) {
        GTEST_SKIP() << "the file system here keeps no holes";
    }
    const bool copied = row.targetLayout == (row.windows ? AMX_LAYOUT_WINDOWS : AMX_LAYOUT_LINUX);
    const long long shift =
        copied ? 0 : static_cast<long long>(other.size()) - static_cast<long long>(header.size());
    const auto setSize = [](Bytes& bytes, long long value) {
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
        }
    };
    setSize(header, size);
    setSize(other, size + shift);
    ASSERT_TRUE(WriteSparse(in, header, hole, row.endsInAHole, size));
    const long long inputUse = DiskUse(in);
    const Bytes before = ReadAt(in, 0, static_cast<std::size_t>(header.size()) + 8192);
    const Bytes tailBefore = ReadAt(in, static_cast<long long>(header.size()) + 8192 + hole, 8192);
    const std::string out = row.toNewFile ? dir.File("out.amx") : in;
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = row.toNewFile ? out.c_str() : nullptr;
    request.targetLayout = row.targetLayout;
    AmxFailure failure;
    ASSERT_EQ(AmxConvert(request, nullptr, &failure), AMX_CONVERT_OK) << failure.problem;
    const Bytes& newHeader = copied ? header : other;
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, size + shift);
    // The header and the data, each where it belongs; the hole reads as zeros.
    const Bytes head = ReadAt(out, 0, before.size() + static_cast<std::size_t>(shift));
    EXPECT_EQ(Bytes(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(newHeader.size())),
              newHeader);
    EXPECT_EQ(Bytes(head.begin() + static_cast<std::ptrdiff_t>(newHeader.size()), head.end()),
              Bytes(before.begin() + static_cast<std::ptrdiff_t>(header.size()), before.end()));
    EXPECT_EQ(ReadAt(out, static_cast<long long>(header.size()) + 8192 + hole + shift, 8192),
              tailBefore);
    EXPECT_EQ(ReadAt(out, static_cast<long long>(header.size()) + 8192 + shift + hole / 2, 4096),
              Bytes(4096, 0));
    // The input's blocks, a block more for each of its two pieces of data
    // that the shift moves across a block's edge, and no more.
    EXPECT_LE(DiskUse(out), inputUse + 2 * 4096) << "input " << inputUse;
}

// clang-format off
const SparseCase kSparseCases[] = {
    {"WindowsToLinuxInPlace", true, false, 0, false},
    {"LinuxToWindowsInPlace", false, false, 0, false},
    {"WindowsToLinuxToNewFile", true, true, 0, false},
    {"EndingInAHole", true, false, 0, true},
    // The same layout to another file: the body keeps its place.
    {"CopiedUnchangedToNewFile", true, true, AMX_LAYOUT_WINDOWS, true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, Sparse, testing::ValuesIn(kSparseCases),
                         [](const testing::TestParamInfo<SparseCase>& row) {
                             return row.param.name;
                         });

}  // namespace
