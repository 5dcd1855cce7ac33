// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "amxengine.h"
#include "amxlayout.h"
#include "testsupport.h"
#include "tracecapture.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::ReadBytes;
using amxtest::SizeOf;
using amxtest::TempDir;
using amxtest::WriteBytes;

using Names = std::vector<std::string>;

#ifndef _WIN32
// Uses lstat, so a symbolic link is described itself and not what it points to; the checks that a
// link survived, or that a link loop is still a link, depend on this. If lstat fails, the failure
// is recorded and the zeroed struct gives a mode of 0.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}
#endif

// One direction of a conversion and what it must produce. The tests append the same sample body to
// both headers, so a source and its target differ only in their header bytes.
struct RoundTripCase {
    const char* name;
    Bytes sourceHeader;
    // Passed as the layout of the input on the way out; targetLayout plays the same part on the
    // way back.
    int sourceLayout;
    Bytes targetHeader;
    int targetLayout;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it the row would appear as a dump of its raw bytes.
void PrintTo(const RoundTripCase& row, std::ostream* out) { *out << row.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

// The return trip starts from the file the first call wrote, so an error that both directions
// share could cancel out in the last comparison; checking the middle file against an independently
// built target rules that out.
TEST_P(RoundTrip, ToNewFileAndBackRestoresEveryByte) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const Bytes source = Concat(c.sourceHeader, amxtest::SampleBody());
    const Bytes target = Concat(c.targetHeader, amxtest::SampleBody());
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    const std::string back = dir.File("back.amx");
    WriteBytes(in, source);

    EXPECT_EQ(ConvertAmxFile(in.c_str(), out.c_str(), c.sourceLayout, SizeOf(source)), 0);
    EXPECT_EQ(ReadBytes(out), target);
    EXPECT_EQ(ReadBytes(in), source);
    // The size given must be that of the file now being read, so the target's length is used here.
    // A size that does not match the file is refused as a changed input, as the Refusal rows show.
    EXPECT_EQ(ConvertAmxFile(out.c_str(), back.c_str(), c.targetLayout, SizeOf(target)), 0);
    EXPECT_EQ(ReadBytes(back), source);
    // The full listing also proves that no temporary file stayed in the folder.
    EXPECT_EQ(dir.Names(), (Names{"back.amx", "in.amx", "out.amx"}));
}

// Both calls write over the only file in the folder, first from source to target layout and then
// back, so the second one reads what the first one left.
TEST_P(RoundTrip, InPlaceAndBackRestoresEveryByte) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const Bytes source = Concat(c.sourceHeader, amxtest::SampleBody());
    const Bytes target = Concat(c.targetHeader, amxtest::SampleBody());
    const std::string in = dir.File("in.amx");
    WriteBytes(in, source);

    // A null output and an output equal to the input both mean "in place".
    EXPECT_EQ(ConvertAmxFile(in.c_str(), nullptr, c.sourceLayout, SizeOf(source)), 0);
    EXPECT_EQ(ReadBytes(in), target);
    // A copy has its own buffer, so the two arguments are equal in text but differ as pointers; an
    // engine that compared addresses alone would not see them as the same name.
    const std::string sameName = in;
    EXPECT_EQ(ConvertAmxFile(in.c_str(), sameName.c_str(), c.targetLayout, SizeOf(target)), 0);
    EXPECT_EQ(ReadBytes(in), source);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

// The header of a whole file that is nothing but its header: its size is
// the header's length, and its code, data and tables start where it ends.
Bytes Alone(const Bytes& header, int layout) {
    // The LinuxV4 row passes 0 as its layout. ConvertAmxFile takes that as Linux, but here it has
    // to be turned into AMX_LAYOUT_LINUX before the lookup.
    const amx::Layout& in =
        *amx::FindLayout(layout == AMX_LAYOUT_WINDOWS ? layout : AMX_LAYOUT_LINUX);
    Bytes alone = header;
    const auto length = static_cast<std::int64_t>(alone.size());
    // Byte 6 of the header decides how many fields it has, so the loop does not write past those
    // of the shorter version. The same index i selects a field's description and its place in this
    // layout.
    for (std::size_t i = 0; i < amx::FieldCount(alone[6]); ++i) {
        // Fields marked as holding nothing keep the value they had in the sample header; the
        // others are all set to the header's own length.
        if (amx::kHeaderFields[i].hold != amx::FieldHold::Nothing) {
            amx::WriteField(alone.data(), in.places[i], length);
        }
    }
    return alone;
}

// The expected file is built from the target header with the target's length, not the source's.
// The conversion passes only if it adjusts the size and the offsets to the new header length, even
// when there is no body to move.
TEST_P(RoundTrip, HeaderWithoutBody) {
    const RoundTripCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const Bytes source = Alone(c.sourceHeader, c.sourceLayout);
    WriteBytes(in, source);
    EXPECT_EQ(ConvertAmxFile(in.c_str(), nullptr, c.sourceLayout, SizeOf(source)), 0);
    EXPECT_EQ(ReadBytes(in), Alone(c.targetHeader, c.targetLayout));
}

// Each row runs all three RoundTrip tests, so the four rows give twelve tests, named after the
// row.
INSTANTIATE_TEST_SUITE_P(
    BothLayoutsBothVersions, RoundTrip,
    testing::Values(RoundTripCase{"WindowsV4", amxtest::WindowsV4Header(), AMX_LAYOUT_WINDOWS,
                                  amxtest::LinuxV4Header(), AMX_LAYOUT_LINUX},
                    RoundTripCase{"WindowsV5", amxtest::WindowsV5Header(), AMX_LAYOUT_WINDOWS,
                                  amxtest::LinuxV5Header(), AMX_LAYOUT_LINUX},
                    // Any layout other than Windows is taken as Linux.
                    RoundTripCase{"LinuxV4", amxtest::LinuxV4Header(), 0,
                                  amxtest::WindowsV4Header(), AMX_LAYOUT_WINDOWS},
                    RoundTripCase{"LinuxV5", amxtest::LinuxV5Header(), AMX_LAYOUT_LINUX,
                                  amxtest::WindowsV5Header(), AMX_LAYOUT_WINDOWS}),
    [](const testing::TestParamInfo<RoundTripCase>& row) { return row.param.name; });

// Inputs that must be refused before anything is written.
struct RefusalCase {
    // Becomes part of the test's name, so it must be unique among the rows and hold only letters
    // and digits.
    const char* name;
    Bytes file;  // what the input holds; empty for a missing input
    // The size the caller claims, which need not be the real one: GrownSinceMeasured claims ten
    // bytes fewer than the file holds, ShrunkSinceMeasured one byte more.
    int fileSize;
    int sourceLayout;
    int expected;
    // The one message the engine must trace for this refusal; the test fails on a second message
    // as well as on a different one.
    const char* trace;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.name; }

// Takes its own copy, so the caller's bytes stay as they are. The length must not exceed the
// current size, or resize would pad the result instead of cutting it.
Bytes Prefix(Bytes bytes, std::size_t length) {
    bytes.resize(length);
    return bytes;
}

// Must stay above kRefusals, whose rows copy it: objects in one source file are initialized in the
// order they are defined. Later tests use it as their ordinary valid input.
const Bytes kWindowsV4File = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());

const char kTooShort[] = "The input file is too short to be an AMX file.";
const char kChanged[] = "The input file changed since it was checked.";

// clang-format off
const RefusalCase kRefusals[] = {
    {"ZeroSize", kWindowsV4File, 0, AMX_LAYOUT_WINDOWS, AMX_CONVERT_TOO_SHORT, kTooShort},
    {"NegativeSize", kWindowsV4File, -1, AMX_LAYOUT_WINDOWS, AMX_CONVERT_TOO_SHORT, kTooShort},
    {"BelowAnyHeader", Prefix(kWindowsV4File, 55), 55,
     AMX_LAYOUT_WINDOWS, AMX_CONVERT_TOO_SHORT, kTooShort},
    {"ShorterThanItsOwnHeader", Prefix(amxtest::LinuxV5Header(), 70), 70, AMX_LAYOUT_LINUX, AMX_CONVERT_TOO_SHORT,
     kTooShort},
    {"GrownSinceMeasured", kWindowsV4File, SizeOf(kWindowsV4File) - 10, AMX_LAYOUT_WINDOWS,
     AMX_CONVERT_INPUT_CHANGED, kChanged},
    {"ShrunkSinceMeasured", kWindowsV4File, SizeOf(kWindowsV4File) + 1, AMX_LAYOUT_WINDOWS,
     AMX_CONVERT_INPUT_CHANGED, kChanged},
    {"MissingInput", Bytes(), 100, AMX_LAYOUT_WINDOWS, AMX_CONVERT_CANNOT_OPEN_INPUT,
     "Could not open input file."},
};
// clang-format on

class Refusal : public testing::TestWithParam<RefusalCase> {};

// Each row is tried with a separate output and then in place. Since a refusal may change nothing,
// the second pass starts from the same folder as the first. In the rows of 55 and 70 bytes the
// claimed size equals the real one, so only the shortness can explain the refusal.
TEST_P(Refusal, LeavesInputAloneAndWritesNothing) {
    const RefusalCase& c = GetParam();
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    if (!c.file.empty()) {
        WriteBytes(in, c.file);
    }
    // Taken after the input is written, so for MissingInput it is an empty list and the test also
    // proves that no file was created.
    const Names before = dir.Names();

    // The cast is needed because all elements of a braced list in a range-for must have one type,
    // and a bare nullptr is not a const char*.
    for (const char* outPath : {out.c_str(), static_cast<const char*>(nullptr)}) {
        // Declared inside the loop so that each pass is compared with the messages of its own call
        // only.
        amxtest::TraceCapture trace;
        EXPECT_EQ(ConvertAmxFile(in.c_str(), outPath, c.sourceLayout, c.fileSize), c.expected);
        EXPECT_EQ(trace.texts(), Names{c.trace});
        EXPECT_EQ(dir.Names(), before);
        if (!c.file.empty()) {
            EXPECT_EQ(ReadBytes(in), c.file);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Refusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& row) {
                             return row.param.name;
                         });

// Returns the same code as a missing file, but without the message that the MissingInput row
// expects.
TEST(Convert, NullInputIsRefusedSilently) {
    amxtest::TraceCapture trace;
    EXPECT_EQ(ConvertAmxFile(nullptr, nullptr, AMX_LAYOUT_WINDOWS, 100),
              AMX_CONVERT_CANNOT_OPEN_INPUT);
    EXPECT_TRUE(trace.texts().empty());
}

// A target that is no layout was once written as the other layout's fields
// in a header of the Linux length, its last bytes left as they happened to
// be: a file that is no AMX file under the input's name.
class UnknownTarget : public testing::TestWithParam<int> {};

// Calls AmxConvert directly, because ConvertAmxFile takes the source layout and offers no way to
// name a target. Besides the code, the failure must say that no step had been reached and the
// result that no action was taken.
TEST_P(UnknownTarget, IsRefusedBeforeAnythingIsOpened) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const Bytes file = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
    WriteBytes(in, file);
    const std::string out = dir.File("out.amx");
    for (const char* outPath : {out.c_str(), static_cast<const char*>(nullptr)}) {
        AmxConversion request;
        request.inPath = in.c_str();
        request.outPath = outPath;
        request.targetLayout = GetParam();
        // Result and failure are new for each pass, so values left by the first call cannot
        // satisfy the checks on the second.
        AmxConversionResult result;
        AmxFailure failure;
        amxtest::TraceCapture trace;
        EXPECT_EQ(AmxConvert(request, &result, &failure), AMX_CONVERT_CANNOT_WRITE);
        EXPECT_EQ(failure.problem, AMX_PROBLEM_UNKNOWN_LAYOUT);
        EXPECT_EQ(failure.step, AMX_STEP_NONE);
        EXPECT_EQ(result.action, AMX_ACTION_NONE);
        EXPECT_EQ(AmxFailureText(failure), "asks for a layout this engine does not know");
        EXPECT_EQ(trace.texts(), Names{"The target layout is unknown."});
        EXPECT_EQ(dir.Names(), Names{"in.amx"});
        EXPECT_EQ(ReadBytes(in), file);
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, UnknownTarget, testing::Values(3, -1, 255),
                         [](const testing::TestParamInfo<int>& row) {
                             // A test name may not contain a minus sign, so -1 becomes "Negative"
                             // while 3 becomes "Number3". A second negative value would get the
                             // same name, which GoogleTest rejects.
                             return row.param < 0 ? std::string("Negative")
                                                  : "Number" + std::to_string(row.param);
                         });

// Pipes, devices, modes, owners and links as POSIX has them; the Windows
// counterparts are in windows_test.cpp.
#ifndef _WIN32
TEST(Convert, InputThatIsNotARegularFileIsRefused) {
    // Nobody writes to the pipe, so an engine that opened it for reading in the ordinary blocking
    // way would hang here instead of returning.
    TempDir dir;
    const std::string pipe = dir.File("pipe.amx");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ConvertAmxFile(pipe.c_str(), dir.File("out.amx").c_str(), AMX_LAYOUT_WINDOWS, 100),
              AMX_CONVERT_CANNOT_OPEN_INPUT);
    EXPECT_EQ(
        ConvertAmxFile(dir.path().c_str(), dir.File("out.amx").c_str(), AMX_LAYOUT_WINDOWS, 100),
        AMX_CONVERT_CANNOT_OPEN_INPUT);
    EXPECT_EQ(dir.Names(), Names{"pipe.amx"});
}

// Destinations that must be refused: the input stays, nothing is replaced
// and no temporary file is left behind.
enum class Destination { MissingFolder, Folder, NamedPipe, Device, LinkLoop };

// The names are indexed by the enumerator's value, so they must be in the order of the enum:
// Device is 3 and picks the fourth string. A new enumerator needs its name added here too.
std::string DestinationName(const testing::TestParamInfo<Destination>& row) {
    const char* const names[] = {"MissingFolder", "Folder", "NamedPipe", "Device", "LinkLoop"};
    return names[static_cast<int>(row.param)];
}

class BadDestination : public testing::TestWithParam<Destination> {};

TEST_P(BadDestination, IsRefusedAndNothingChanges) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindowsV4File);
    std::string out = dir.File("out.amx");
    // Stays 0 when nothing exists at the output path, which tells the end of the test to skip the
    // type check; ModeOf would fail on a missing file.
    mode_t expectedType = 0;
    switch (GetParam()) {
        case Destination::MissingFolder:
            out = dir.File("no-such-folder/out.amx");
            break;
        case Destination::Folder:
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            expectedType = S_IFDIR;
            break;
        case Destination::NamedPipe:
            ASSERT_EQ(::mkfifo(out.c_str(), 0666), 0);
            expectedType = S_IFIFO;
            break;
        case Destination::Device:
            // The same device as /dev/null; only root may make one.
            if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                // GTEST_SKIP returns from the test body, so nothing below runs for this kind.
                GTEST_SKIP() << "cannot make a device node as this user";
            }
            expectedType = S_IFCHR;
            break;
        case Destination::LinkLoop:
            // The link names itself, so following it never reaches a file and the system gives up
            // with an error.
            ASSERT_EQ(::symlink("out.amx", out.c_str()), 0);
            expectedType = S_IFLNK;
            break;
    }
    // Listed after the switch, so the obstacle just made is part of what must remain.
    const Names before = dir.Names();

    amxtest::TraceCapture trace;
    EXPECT_EQ(ConvertAmxFile(in.c_str(), out.c_str(), AMX_LAYOUT_WINDOWS, SizeOf(kWindowsV4File)),
              AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(trace.texts(), Names{"Could not create the output file."});
    EXPECT_EQ(ReadBytes(in), kWindowsV4File);
    EXPECT_EQ(dir.Names(), before);
    if (expectedType != 0) {
        // Compares only the file type bits. For the link loop this works because ModeOf does not
        // follow the link.
        EXPECT_EQ(ModeOf(out) & S_IFMT, expectedType);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadDestination,
                         testing::Values(Destination::MissingFolder, Destination::Folder,
                                         Destination::NamedPipe, Destination::Device,
                                         Destination::LinkLoop),
                         DestinationName);

// A rename could replace a read-only file as easily as a writable one; the
// engine must refuse it as writing into the file would. The child runs
// unprivileged, because root may write any file.
TEST(Convert, ReadOnlyDestinationIsRefused) {
    TempDir dir;
    // Lets the unprivileged child create and rename files in the folder, so that a refusal must
    // come from the mode of the destination file and not from the folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    const Bytes existing = {'k', 'e', 'e', 'p'};
    WriteBytes(in, kWindowsV4File);
    WriteBytes(out, existing);
    // Still readable by everyone, so the child can open the input and gets as far as the
    // destination check.
    ASSERT_EQ(::chmod(in.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0444), 0);

    const int size = SizeOf(kWindowsV4File);
    EXPECT_EQ(
        amxtest::RunInChild(
            [&] { return ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_WINDOWS, size); }, true),
        AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(amxtest::RunInChild(
                  [&] { return ConvertAmxFile(in.c_str(), out.c_str(), AMX_LAYOUT_WINDOWS, size); },
                  true),
              AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(ReadBytes(in), kWindowsV4File);
    EXPECT_EQ(ReadBytes(out), existing);
    EXPECT_EQ(dir.Names(), (Names{"in.amx", "out.amx"}));
}

// A file-size limit makes a write fail part-way, as a full disk does.
TEST(Convert, WriteThatFailsPartWayLeavesTheInputWhole) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    Bytes large = amxtest::WindowsV5Header();
    for (int i = 0; i < 64; ++i) {
        large = Concat(large, amxtest::SampleBody());
    }
    // Done after the loop because every added body changes the total length that is passed here.
    large = amxtest::WithSize(large, static_cast<std::uint32_t>(large.size()));
    WriteBytes(in, large);

    // Run in a child because the limit and the ignored signal apply to a whole process, and an
    // unprivileged process cannot raise a hard limit again once it is lowered.
    const int code = amxtest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit of 4096 bytes is both soft and hard. Going past it normally kills the process
        // with SIGXFSZ; with that signal ignored, the write returns an error that the engine can
        // handle.
        const struct rlimit limit = {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            // Ends the child before any conversion, with an exit code of its own for a limit that
            // could not be set.
            return 121;
        }
        return ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_WINDOWS, SizeOf(large));
    });
    EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE);
    EXPECT_EQ(ReadBytes(in), large);
    EXPECT_EQ(dir.Names(), Names{"in.amx"});
}

// Link and target are in different folders, and the link's relative text counts from the link's
// folder, not from the working directory. Renaming a new file over the link's own name would turn
// the link into a regular file and leave the target unconverted.
TEST(Convert, InPlaceThroughASymbolicLinkConvertsTheTargetAndKeepsTheLink) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0755), 0);
    const std::string target = dir.File("real/script.amx");
    const std::string link = dir.File("link.amx");
    WriteBytes(target, kWindowsV4File);
    ASSERT_EQ(::symlink("real/script.amx", link.c_str()), 0);

    EXPECT_EQ(ConvertAmxFile(link.c_str(), nullptr, AMX_LAYOUT_WINDOWS, SizeOf(kWindowsV4File)),
              AMX_CONVERT_OK);
    EXPECT_TRUE(S_ISLNK(ModeOf(link)));
    EXPECT_EQ(ReadBytes(target), Concat(amxtest::LinuxV4Header(), amxtest::SampleBody()));
    EXPECT_EQ(dir.Names(), (Names{"link.amx", "real"}));
}

// Covers a link with an absolute target and a dangling one with a relative target. The input is
// converted twice, so it must stay in the Windows layout throughout.
TEST(Convert, OutputThroughASymbolicLinkReplacesTheTarget) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string target = dir.File("target.amx");
    const std::string link = dir.File("link.amx");
    const std::string dangling = dir.File("dangling.amx");
    WriteBytes(in, kWindowsV4File);
    WriteBytes(target, {'o', 'l', 'd'});
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::symlink("created.amx", dangling.c_str()), 0);

    const Bytes converted = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
    const int size = SizeOf(kWindowsV4File);
    EXPECT_EQ(ConvertAmxFile(in.c_str(), link.c_str(), AMX_LAYOUT_WINDOWS, size), 0);
    EXPECT_EQ(ReadBytes(target), converted);
    // A link to a name that does not exist yet creates that name.
    EXPECT_EQ(ConvertAmxFile(in.c_str(), dangling.c_str(), AMX_LAYOUT_WINDOWS, size), 0);
    EXPECT_EQ(ReadBytes(dir.File("created.amx")), converted);
    EXPECT_TRUE(S_ISLNK(ModeOf(link)));
    EXPECT_TRUE(S_ISLNK(ModeOf(dangling)));
    EXPECT_EQ(dir.Names(),
              (Names{"created.amx", "dangling.amx", "in.amx", "link.amx", "target.amx"}));
}

// With a umask of 027, a new file asked for with 0666 ends up as 0640. The replaced files have
// modes the umask would cut, 0751 to 0750 and 0604 to 0600, so they keep them only if the engine
// sets the mode explicitly.
TEST(Convert, ReplacedFilesKeepTheirModeAndNewFilesFollowTheUmask) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string existing = dir.File("existing.amx");
    const std::string created = dir.File("created.amx");
    WriteBytes(in, kWindowsV4File);
    WriteBytes(existing, {'x'});
    ASSERT_EQ(::chmod(in.c_str(), 0751), 0);
    ASSERT_EQ(::chmod(existing.c_str(), 0604), 0);
    // The umask belongs to the whole process, so the old one is put back before the checks; the
    // EXPECT calls in between do not leave the test early.
    const mode_t oldMask = ::umask(027);

    const int size = SizeOf(kWindowsV4File);
    EXPECT_EQ(ConvertAmxFile(in.c_str(), existing.c_str(), AMX_LAYOUT_WINDOWS, size), 0);
    EXPECT_EQ(ConvertAmxFile(in.c_str(), created.c_str(), AMX_LAYOUT_WINDOWS, size), 0);
    // Must come last of the three, because it turns the input into the Linux layout while the
    // other two read it as a Windows file.
    EXPECT_EQ(ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_WINDOWS, size), 0);
    ::umask(oldMask);

    // The mask drops the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(ModeOf(in) & 07777, 0751u);
    EXPECT_EQ(ModeOf(existing) & 07777, 0604u);
    EXPECT_EQ(ModeOf(created) & 07777, 0640u);
}

// A file newly created by root would normally belong to root, so finding 65534 afterwards shows
// that the owner and group were carried over to the converted file.
TEST(Convert, InPlaceKeepsOwnerAndGroup) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindowsV4File);
    ASSERT_EQ(::chown(in.c_str(), 65534, 65534), 0);

    EXPECT_EQ(ConvertAmxFile(in.c_str(), nullptr, AMX_LAYOUT_WINDOWS, SizeOf(kWindowsV4File)), 0);
    struct stat status {};
    ASSERT_EQ(::stat(in.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
}

#endif

}  // namespace
