// SPDX-License-Identifier: MIT
// What happens when another program changes files while a conversion runs:
// the hook between reading the input and replacing the destination lets each
// test make the change at exactly that moment.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <functional>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Point;
using amxtest::ReadBytes;
using amxtest::SizeOf;
using amxtest::TempDir;
using amxtest::WriteBytes;
using Names = std::vector<std::string>;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
const Bytes kVictim = {'v', 'i', 'c', 't', 'i', 'm', '\n'};
const Bytes kNewer = Concat(amxtest::WindowsV5Header(), amxtest::SampleBody());

void Replace(const std::string& from, const std::string& to) {
    ASSERT_TRUE(amxtest::MoveOver(from, to)) << from << " -> " << to;
}

#ifndef _WIN32
void PointLink(const std::string& link, const std::string& target, const std::string& spare) {
    ASSERT_EQ(::symlink(target.c_str(), spare.c_str()), 0);
    Replace(spare, link);
}

#endif

int Convert(const std::string& in, const std::string& out, AmxFailure* failure) {
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = out.empty() ? nullptr : out.c_str();
    return AmxConvert(request, nullptr, failure);
}

// Links, and a file moved over an input that is being read, as POSIX has
// them: on Windows the input is held against that (windows_test.cpp).
#ifndef _WIN32
// The link named on the command line is pointed at another file while the
// script it led to is read: the script is converted, the other file is not
// touched.
TEST(Races, LinkRepointedDuringTheReadConvertsTheFileRead) {
    TempDir dir;
    const std::string script = dir.File("big.amx");
    const std::string link = dir.File("link.amx");
    const std::string victim = dir.File("victim.txt");
    WriteBytes(script, kWindows);
    WriteBytes(victim, kVictim);
    ASSERT_EQ(::symlink("big.amx", link.c_str()), 0);

    AmxFailure failure;
    int code = -1;
    {
        const amxtest::ScopedHook hook(Point::AfterRead,
                                       [&] { PointLink(link, "victim.txt", dir.File("n")); });
        code = Convert(link, "", &failure);
    }
    EXPECT_EQ(code, AMX_CONVERT_OK) << AmxFailureText(failure);
    EXPECT_EQ(ReadBytes(script), kLinux);
    EXPECT_EQ(ReadBytes(victim), kVictim);
    EXPECT_EQ(dir.Names(), (Names{"big.amx", "link.amx", "victim.txt"}));
}

// Another file moved over the input's name while the input is read: it is
// not the file read, so it stays as it is and nothing is converted.
TEST(Races, FileMovedOverTheInputIsKept) {
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string script = dir.File("s.amx");
        const std::string newer = dir.File("newer.amx");
        WriteBytes(script, kWindows);
        WriteBytes(newer, kNewer);

        AmxFailure failure;
        int code = -1;
        {
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            const amxtest::ScopedHook hook(Point::AfterRead, [&] { Replace(newer, script); });
            code = Convert(script, "", &failure);
        }
        EXPECT_EQ(code, AMX_CONVERT_INPUT_CHANGED) << (named ? "named" : "unnamed");
        // The file read lost its name, which moved its change time: seen
        // before anything is swapped.
        EXPECT_EQ(failure.step, AMX_STEP_CHECK_INPUT);
        EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
        EXPECT_EQ(ReadBytes(script), kNewer);
        EXPECT_EQ(dir.Names(), Names{"s.amx"});
    }
}

#endif

// An output replaced by another file after it was checked is not replaced.
TEST(Races, OutputReplacedMeanwhileIsKept) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    const std::string other = dir.File("other");
    WriteBytes(in, kWindows);
    WriteBytes(out, {'o', 'l', 'd'});
    WriteBytes(other, kVictim);

    AmxFailure failure;
    int code = -1;
    {
        const amxtest::ScopedHook hook(Point::AfterRead, [&] { Replace(other, out); });
        code = Convert(in, out, &failure);
    }
    EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
    EXPECT_EQ(ReadBytes(out), kVictim);
    EXPECT_EQ(ReadBytes(in), kWindows);
    EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
}

// A new output name that another program takes meanwhile keeps its file.
TEST(Races, NewOutputTakenMeanwhileIsKept) {
    for (const bool named : {false, true}) {
        TempDir dir;
        const std::string in = dir.File("in.amx");
        const std::string out = dir.File("out.amx");
        WriteBytes(in, kWindows);
        AmxFailure failure;
        int code = -1;
        {
            const amxtest::ScopedNamedTemporaries namedTemporaries(named);
            const amxtest::ScopedHook hook(Point::AfterRead, [&] { WriteBytes(out, kVictim); });
            code = Convert(in, out, &failure);
        }
        EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE) << (named ? "named" : "unnamed");
        EXPECT_EQ(failure.problem, AMX_PROBLEM_CHANGED);
        EXPECT_EQ(ReadBytes(out), kVictim);
        EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
    }
}

// The window detects a file and converts it later: a file replaced meanwhile
// by one of the same size in the other layout, or by bytes that are no AMX
// file at all, is refused instead of being cut to the wrong header.
TEST(Races, FileOfTheSameSizeButAnotherLayoutIsRefused) {
    Bytes random(kWindows.size());
    unsigned state = 12345;
    for (unsigned char& byte : random) {
        state = state * 1103515245 + 12345;
        byte = static_cast<unsigned char>(state >> 16);
    }
    Bytes linuxOfTheSameSize = amxtest::LinuxV4Header();
    linuxOfTheSameSize.resize(kWindows.size(), 0x5A);
    for (const Bytes& replacement : {linuxOfTheSameSize, random}) {
        TempDir dir;
        const std::string in = dir.File("in.amx");
        WriteBytes(in, kWindows);
        ASSERT_EQ(DetectAmxFormat(in.c_str()), AMX_DETECT_WINDOWS);
        WriteBytes(dir.File("new"), replacement);
        Replace(dir.File("new"), in);

        EXPECT_EQ(ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_WINDOWS, SizeOf(kWindows)),
                  AMX_CONVERT_INPUT_CHANGED);
        EXPECT_EQ(ReadBytes(in), replacement);
        EXPECT_EQ(dir.Names(), Names{"in.amx"});
    }
}

#ifndef _WIN32
// A conversion killed at any moment before the new file takes its place
// leaves no file behind: the new contents have no name until then.
TEST(Races, KilledConversionLeavesNothingBehind) {
    for (const Point point : {Point::AfterRead, Point::BeforeCommit}) {
        for (const bool toOutput : {false, true}) {
            TempDir dir;
            const std::string in = dir.File("in.amx");
            WriteBytes(in, kWindows);
            const std::string out = toOutput ? dir.File("out.amx") : std::string();
            const pid_t child = ::fork();
            if (child == 0) {
                amx::testing::SetHook(point, [] { ::raise(SIGKILL); });
                Convert(in, out, nullptr);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_TRUE(amxtest::WaitForChild(child, status));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(ReadBytes(in), kWindows);
            EXPECT_EQ(dir.Names(), Names{"in.amx"});
        }
    }
}

#endif

}  // namespace
