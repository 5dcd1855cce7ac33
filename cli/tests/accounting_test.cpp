// SPDX-License-Identifier: MIT
// Every name a batch reaches is accounted for, the dry run agrees with the
// real one, and what the program prints can be trusted: tried as a server
// administrator would.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <string>

#include "batch.h"
#include "console.h"
#include "faultinjection.h"
#include "options.h"
#include "runner.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Lines;
using amxtest::Outcome;
using amxtest::ReadBytes;
using amxtest::Start;
using amxtest::TempDir;
using amxtest::WriteBytes;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

class Batch : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(amxtest::MakeFolder(work_)); }
    Outcome Run(const Lines& args, const Start& start = Start()) {
        return amxtest::RunConverter(work_, args, start);
    }
    std::string File(const std::string& name) const { return work_ + "/" + name; }
    void Put(const std::string& name, const Bytes& bytes) const { WriteBytes(File(name), bytes); }
    Bytes Get(const std::string& name) const { return ReadBytes(File(name)); }
    void Folder(const std::string& name) const { ASSERT_TRUE(amxtest::MakeFolder(File(name))); }
    std::vector<std::string> Names(const std::string& folder) const {
        return amxtest::ListFolder(File(folder));
    }

    TempDir dir_;
    std::string work_ = dir_.File("work");
};

#ifndef _WIN32
// A folder that cannot be read is a failure with its reason, whether it is
// met in the walk or named itself; the rest of the tree is still converted.
TEST_F(Batch, UnreadableFolderIsAFailure) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs the program as nobody, which only root can do";
    }
    ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
    Folder("tree");
    Folder("tree/locked");
    Put("tree/a.amx", kWindows);
    Put("tree/locked/b.amx", kWindows);
    ASSERT_EQ(::chmod(File("tree").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(File("tree/a.amx").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(File("tree/locked").c_str(), 0), 0);
    Start asNobody;
    asNobody.asNobody = true;

    const Outcome walked = Run({"--to", "linux", "-r", "tree"}, asNobody);
    const Outcome named = Run({"--to", "linux", "-r", "tree/locked"}, asNobody);
    ::chmod(File("tree/locked").c_str(), 0755);
    EXPECT_EQ(walked.status, 1);
    EXPECT_EQ(walked.out,
              (Lines{"tree/a.amx: Windows -> Linux", "1 converted, 0 skipped, 1 failed"}));
    // a.amx was root's: nobody's conversion cannot give it back.
    EXPECT_EQ(walked.err,
              (Lines{"amxconvert: tree/locked: cannot read the folder: Permission denied",
                     "amxconvert: warning: tree/a.amx: the owner could not be kept: Operation not "
                     "permitted; the file is now nobody's",
                     "amxconvert: warning: tree/a.amx: the group could not be kept: Operation not "
                     "permitted; the file's group is now nogroup"}));
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, Lines{});
    EXPECT_EQ(named.err,
              Lines{"amxconvert: tree/locked: cannot read the folder: Permission denied"});
    EXPECT_EQ(Get("tree/a.amx"), kLinux);
    EXPECT_EQ(Get("tree/locked/b.amx"), kWindows);
}

// Folders and files reached one name at a time, each relative to the one
// before, so that the whole path may be longer than a system call takes.
class PathBelow {
public:
    explicit PathBelow(const std::string& base) : fd_(::open(base.c_str(), O_PATH | O_DIRECTORY)) {}
    ~PathBelow() { Close(); }
    PathBelow(const PathBelow&) = delete;
    PathBelow& operator=(const PathBelow&) = delete;

    // Goes down into `name`, making it first where `make` is set.
    bool Down(const std::string& name, bool make) {
        if (fd_ < 0 || (make && ::mkdirat(fd_, name.c_str(), 0755) != 0)) {
            return false;
        }
        const int next = ::openat(fd_, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        Close();
        fd_ = next;
        return fd_ >= 0;
    }
    bool Put(const std::string& name, const Bytes& bytes) const {
        const int file = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool written = file >= 0 && ::write(file, bytes.data(), bytes.size()) ==
                                              static_cast<ssize_t>(bytes.size());
        return file >= 0 && ::close(file) == 0 && written;
    }
    Bytes Get(const std::string& name) const {
        Bytes bytes;
        const int file = ::openat(fd_, name.c_str(), O_RDONLY);
        unsigned char chunk[4096];
        for (ssize_t got = 0; file >= 0 && (got = ::read(file, chunk, sizeof chunk)) > 0;) {
            bytes.insert(bytes.end(), chunk, chunk + got);
        }
        if (file >= 0) {
            ::close(file);
        }
        return bytes;
    }
    bool Link(const std::string& existing, const std::string& name) const {
        return ::linkat(fd_, existing.c_str(), fd_, name.c_str(), 0) == 0;
    }
    std::vector<std::string> Names() const {
        return amxtest::ListFolder("/proc/self/fd/" + std::to_string(fd_));
    }

private:
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd_;
};

// A walk reaches files at any depth, whose paths are longer than the system
// takes in one call (PATH_MAX, 4096 bytes): each is converted and has its
// line, and two names of one file deep down are still one file.
TEST_F(Batch, WalkReachesFilesPastThePathLimit) {
    Folder("tree");
    Put("tree/top.amx", kWindows);
    // 20 folders of 200 letters: "tree/" and them make 4,025 bytes, and the
    // file in the last one a path of 4,130; two more folders make the
    // folder's own path longer than the limit.
    const std::string folderName(200, 'd');
    const std::string fileName = std::string(96, 'z') + ".amx";
    std::string middle = "tree";
    PathBelow at(File("tree"));
    for (int level = 0; level < 20; ++level) {
        ASSERT_TRUE(at.Down(folderName, true)) << level;
        middle += "/" + folderName;
    }
    ASSERT_TRUE(at.Put(fileName, kWindows));
    std::string deep = middle;
    for (int level = 0; level < 2; ++level) {
        ASSERT_TRUE(at.Down(folderName, true)) << level;
        deep += "/" + folderName;
    }
    ASSERT_TRUE(at.Put("deep.amx", kWindows));
    ASSERT_TRUE(at.Link("deep.amx", "same.amx"));
    ASSERT_GT(middle.size() + 1 + fileName.size(), 4096u);
    ASSERT_GT(deep.size(), 4096u);

    const Outcome run = Run({"--to", "linux", "-r", "tree"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              (Lines{deep + "/deep.amx: Windows -> Linux",
                     deep + "/same.amx: Windows -> Linux, the same file as " + deep + "/deep.amx",
                     middle + "/" + fileName + ": Windows -> Linux",
                     "tree/top.amx: Windows -> Linux", "4 converted, 0 skipped, 0 failed"}));
    EXPECT_EQ(run.err, Lines{});
    EXPECT_EQ(Get("tree/top.amx"), kLinux);
    EXPECT_EQ(at.Get("deep.amx"), kLinux);
    EXPECT_EQ(at.Names(), (std::vector<std::string>{"deep.amx", "same.amx"}));
    PathBelow back(File("tree"));
    for (int level = 0; level < 20; ++level) {
        ASSERT_TRUE(back.Down(folderName, false));
    }
    EXPECT_EQ(back.Get(fileName), kLinux);
    EXPECT_EQ(back.Names(), (std::vector<std::string>{folderName, fileName}));

    const Outcome again = Run({"--to", "linux", "-r", "tree"});
    EXPECT_EQ(again.status, 0);
    ASSERT_FALSE(again.out.empty());
    EXPECT_EQ(again.out.back(), "0 converted, 4 skipped, 0 failed");
}

// Such a path named on the command line reaches its file too, to be
// converted, or looked at without writing.
TEST_F(Batch, PathPastThePathLimitNamedDirectly) {
    Folder("tree");
    const std::string folderName(200, 'd');
    std::string deep = "tree";
    PathBelow at(File("tree"));
    for (int level = 0; level < 22; ++level) {
        ASSERT_TRUE(at.Down(folderName, true)) << level;
        deep += "/" + folderName;
    }
    ASSERT_TRUE(at.Put("deep.amx", kWindows));
    const std::string file = deep + "/deep.amx";
    ASSERT_GT(deep.size(), 4096u);

    const std::string size = std::to_string(kLinux.size());
    const Outcome converted = Run({"--to", "linux", file});
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.out, Lines{file + ": Windows -> Linux"});
    EXPECT_EQ(converted.err, Lines{});
    EXPECT_EQ(at.Get("deep.amx"), kLinux);
    const Outcome info = Run({"-i", file});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.out, Lines{file + ": layout=Linux version=4 header=64 size=" + size});
    const Outcome check = Run({"--check", "--to", "windows", file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.out, Lines{file + ": Linux, not Windows"});
    EXPECT_EQ(at.Names(), std::vector<std::string>{"deep.amx"});
}

// A walk holds one descriptor per level of folders: a tree deeper than the
// open-file limit allows is walked as far as it can be, and the folder it
// cannot open is a failure with its reason.
TEST_F(Batch, FolderBeyondTheOpenFileLimitIsAFailure) {
    Folder("tree");
    PathBelow at(File("tree"));
    std::string path = "tree";
    for (int level = 0; level < 40; ++level) {
        ASSERT_TRUE(at.Down("d", true));
        path += "/d";
        if (level == 2) {
            ASSERT_TRUE(at.Put("near.amx", kWindows));
        }
    }
    ASSERT_TRUE(at.Put("far.amx", kWindows));
    Start limited;
    limited.openFileLimit = 24;

    const Outcome run = Run({"--to", "linux", "-r", "tree"}, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              (Lines{"tree/d/d/d/near.amx: Windows -> Linux", "1 converted, 0 skipped, 1 failed"}));
    ASSERT_EQ(run.err.size(), 1u);
    const std::string start = "amxconvert: tree/d/d/d/d/";
    const std::string end = "/d: cannot read the folder: Too many open files";
    EXPECT_EQ(run.err[0].rfind(start, 0), 0u) << run.err[0];
    EXPECT_TRUE(run.err[0].size() > end.size() &&
                run.err[0].compare(run.err[0].size() - end.size(), end.size(), end) == 0)
        << run.err[0];
    EXPECT_EQ(at.Get("far.amx"), kWindows);
}

// A name listed in a folder that may be read but not searched cannot be
// reached: a failure with its reason, never a name left out.
TEST_F(Batch, NameThatCannotBeReachedIsAFailure) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs the program as nobody, which only root can do";
    }
    ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
    Folder("tree");
    Folder("tree/shut");
    Folder("tree/shut/sub");
    Put("tree/a.amx", kWindows);
    Put("tree/shut/b.amx", kWindows);
    Put("tree/shut/sub/c.amx", kWindows);
    ASSERT_EQ(::chmod(File("tree").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(File("tree/a.amx").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(File("tree/shut").c_str(), 0444), 0);
    Start asNobody;
    asNobody.asNobody = true;

    const Outcome run = Run({"--to", "linux", "-r", "tree"}, asNobody);
    ::chmod(File("tree/shut").c_str(), 0755);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, (Lines{"tree/a.amx: Windows -> Linux", "1 converted, 0 skipped, 2 failed"}));
    EXPECT_EQ(run.err,
              (Lines{"amxconvert: tree/shut/sub: cannot read the folder: Permission denied",
                     "amxconvert: warning: tree/a.amx: the owner could not be kept: Operation not "
                     "permitted; the file is now nobody's",
                     "amxconvert: warning: tree/a.amx: the group could not be kept: Operation not "
                     "permitted; the file's group is now nogroup",
                     "amxconvert: tree/shut/b.amx: cannot open: Permission denied; the file was "
                     "left unchanged"}));
    EXPECT_EQ(Get("tree/shut/b.amx"), kWindows);
    EXPECT_EQ(Get("tree/shut/sub/c.amx"), kWindows);
}

#endif

// Two names of one file, both reached: both name the converted file, still
// one file, and a second run finds nothing to do. A third name the batch did
// not reach is warned about.
TEST_F(Batch, HardLinksAllEndUpConverted) {
    Folder("d");
    Put("d/a.amx", kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(File("d/a.amx"), File("d/b.amx")));

    const Outcome first = Run({"--to", "linux", "-r", "d"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, (Lines{"d/a.amx: Windows -> Linux",
                                "d/b.amx: Windows -> Linux, the same file as d/a.amx",
                                "2 converted, 0 skipped, 0 failed"}));
    EXPECT_EQ(first.err, Lines{});
    EXPECT_EQ(Get("d/a.amx"), kLinux);
    EXPECT_EQ(Get("d/b.amx"), kLinux);
    EXPECT_EQ(amxtest::FileNumber(File("d/a.amx")), amxtest::FileNumber(File("d/b.amx")));
    EXPECT_EQ(Names("d"), (std::vector<std::string>{"a.amx", "b.amx"}));

    const Outcome second = Run({"--to", "linux", "-r", "d"});
    EXPECT_EQ(second.out, (Lines{"d/a.amx: skipped, already Linux",
                                 "d/b.amx: skipped, already Linux, the same file as d/a.amx",
                                 "0 converted, 2 skipped, 0 failed"}));

    Put("e.amx", kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(File("e.amx"), File("elsewhere.bak")));
    const Outcome partly = Run({"e.amx"});
    EXPECT_EQ(partly.status, 0);
    EXPECT_EQ(partly.out, Lines{"e.amx: Windows -> Linux"});
    EXPECT_EQ(partly.err, Lines{"amxconvert: warning: e.amx: 1 other name (hard link) of the file "
                                "was not given; it keeps the old contents"});
    EXPECT_EQ(Get("elsewhere.bak"), kWindows);
}

#ifndef _WIN32
// What a converted file had to go without is warned about, one line for each
// attribute, after the line of the file: here a file capability that only
// a privileged user may set, and an ACL whose group entry is for a group
// nobody cannot give the file.
TEST_F(Batch, AttributesNotKeptAreWarnedAbout) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs the program as nobody, which only root can do";
    }
    ASSERT_EQ(::chmod(work_.c_str(), 0777), 0);
    Put("cap.amx", kWindows);
    Put("acl.amx", kWindows);
    ASSERT_EQ(::chown(File("cap.amx").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(File("acl.amx").c_str(), 0676), 0);
    // struct vfs_cap_data, revision 2: binding low ports.
    Bytes capability;
    amxtest::Le32(capability, 0x02000000);
    amxtest::Le32(capability, 1U << 10);
    for (int word = 0; word < 3; ++word) {
        amxtest::Le32(capability, 0);
    }
    // The kernel's ACL format: user::rw- user:1234:rwx group::rwx mask::rwx
    // other::rw-.
    Bytes acl;
    amxtest::Le32(acl, 2);
    for (const auto& entry :
         {std::pair<unsigned, unsigned>{0x01, 6}, {0x02, 7}, {0x04, 7}, {0x10, 7}, {0x20, 6}}) {
        amxtest::Le16(acl, entry.first);
        amxtest::Le16(acl, entry.second);
        amxtest::Le32(acl, entry.first == 0x02 ? 1234 : 0xFFFFFFFF);
    }
    if (::setxattr(File("cap.amx").c_str(), "security.capability", capability.data(),
                   capability.size(), 0) != 0 ||
        ::setxattr(File("acl.amx").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
            0) {
        GTEST_SKIP() << "the file system here holds no file capabilities or ACLs";
    }
    Start asNobody;
    asNobody.asNobody = true;

    const Outcome run = Run({"cap.amx", "acl.amx"}, asNobody);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, (Lines{"cap.amx: Windows -> Linux", "acl.amx: Windows -> Linux",
                              "2 converted, 0 skipped, 0 failed"}));
    EXPECT_EQ(run.err, (Lines{"amxconvert: warning: cap.amx: the extended attribute "
                              "security.capability of the file was not kept: Operation not "
                              "permitted",
                              "amxconvert: warning: acl.amx: the owner could not be kept: "
                              "Operation not permitted; the file is now nobody's",
                              "amxconvert: warning: acl.amx: the group could not be kept: "
                              "Operation not permitted; the file's group is now nogroup",
                              "amxconvert: warning: acl.amx: the ACL of the file was not kept: "
                              "Operation not permitted; its permissions give no one more access "
                              "than the ACL did"}));
    EXPECT_EQ(Get("cap.amx"), kLinux);
    EXPECT_EQ(Get("acl.amx"), kLinux);
    struct stat status {};
    ASSERT_EQ(::stat(File("acl.amx").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0666u);
}
#endif

// The user asked for a Linux file at OUT: an input already in that layout
// is copied there unchanged, with the same safe write.
TEST_F(Batch, TargetWithOutputCopiesAFileAlreadyInTheLayout) {
    Put("in.amx", kLinux);
    Put("out.amx", {'s', 't', 'a', 'l', 'e'});
    const Outcome dry = Run({"-n", "--to", "linux", "-o", "out.amx", "in.amx"});
    EXPECT_EQ(dry.out, Lines{"in.amx: already Linux, would be copied unchanged to out.amx"});
    EXPECT_EQ(Get("out.amx"), (Bytes{'s', 't', 'a', 'l', 'e'}));
    const Outcome run = Run({"--to", "linux", "-o", "out.amx", "in.amx"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Lines{"in.amx: already Linux, copied unchanged to out.amx"});
    EXPECT_EQ(Get("out.amx"), kLinux);
    EXPECT_EQ(Get("in.amx"), kLinux);
    // Without -o there is nothing to do.
    EXPECT_EQ(Run({"--to", "linux", "in.amx"}).out, Lines{"in.amx: skipped, already Linux"});
}

struct AgreementCase {
    const char* name;
    Bytes file;
    Lines args;  // before the file name
    int status;
    Lines err;
};

void PrintTo(const AgreementCase& row, std::ostream* out) { *out << row.name; }

class DryRunAgrees : public Batch, public testing::WithParamInterface<AgreementCase> {};

// Whatever the real run refuses, the dry run refuses with the same words and
// the same exit status, and writes nothing.
TEST_P(DryRunAgrees, WithTheRealRun) {
    const AgreementCase& c = GetParam();
    Put("s.amx", c.file);
    Lines dryArgs{"-n"};
    dryArgs.insert(dryArgs.end(), c.args.begin(), c.args.end());
    dryArgs.push_back("s.amx");
    Lines realArgs = c.args;
    realArgs.push_back("s.amx");

    const Outcome dry = Run(dryArgs);
    EXPECT_EQ(dry.status, c.status);
    EXPECT_EQ(dry.err, c.err);
    EXPECT_EQ(Get("s.amx"), c.file);
    const Outcome real = Run(realArgs);
    EXPECT_EQ(real.status, c.status);
    EXPECT_EQ(real.err, c.err);
}

Bytes Cut(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

const char kShort[] =
    "amxconvert: s.amx: is too short to be an AMX file; the file was left unchanged";

// clang-format off
const AgreementCase kAgreement[] = {
    {"Windows40Bytes", Cut(kWindows, 40), {}, 1, {kShort}},
    {"Windows55Bytes", Cut(kWindows, 55), {}, 1, {kShort}},
    {"Linux60Bytes", Cut(kLinux, 60), {"--to", "windows"}, 1, {kShort}},
    {"LinuxV5Of70Bytes", Cut(Concat(amxtest::LinuxV5Header(), amxtest::SampleBody()), 70), {}, 1, {kShort}},
    {"OutputInAMissingFolder", kWindows, {"-o", "no/such/out.amx"}, 1,
     {"amxconvert: no/such/out.amx: the folder does not exist; s.amx was left unchanged"}},
    {"OutputIsTheInput", kWindows, {"-o", "./s.amx"}, 1,
     {"amxconvert: ./s.amx: the output is the input file itself; s.amx was left unchanged"}},
    {"Convertible", kWindows, {}, 0, {}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, DryRunAgrees, testing::ValuesIn(kAgreement),
                         [](const testing::TestParamInfo<AgreementCase>& row) {
                             return row.param.name;
                         });

// /dev/full, names that Windows does not allow, file-size limits and
// signals are POSIX's.
#ifndef _WIN32
// A report that did not reach its reader is a failure.
TEST_F(Batch, OutputThatCannotBeWrittenIsAFailure) {
    Put("f.amx", kWindows);
    Start full;
    full.standardOutput = "/dev/full";
    const Outcome info = Run({"--info", "f.amx"}, full);
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err,
              Lines{"amxconvert: cannot write the standard output: No space left on device"});
    const Outcome convert = Run({"f.amx"}, full);
    EXPECT_EQ(convert.status, 1);
    EXPECT_EQ(Get("f.amx"), kLinux);  // the conversion itself was done
}

// So is a warning that did not reach its reader, though every file was
// converted: here that another name of the file keeps the old contents.
TEST_F(Batch, WarningThatCannotBeWrittenIsAFailure) {
    Put("f.amx", kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(File("f.amx"), File("other-name.amx")));
    Start full;
    full.standardError = "/dev/full";
    const Outcome run = Run({"f.amx"}, full);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Lines{"f.amx: Windows -> Linux"});
    EXPECT_EQ(Get("f.amx"), kLinux);
}

// What a batch stopped by a signal counts as not converted: every name,
// those of one file (hard links given together) included, whether the stop
// came before the files were handed to the engine or while it held them.
struct StopCase {
    const char* name;
    amxcli::Mode mode;
    bool duringTheBatch;  // else before it began
};

void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class Stopped : public testing::TestWithParam<StopCase> {};

TEST_P(Stopped, CountsEveryNameNotConverted) {
    const StopCase& row = GetParam();
    TempDir dir;
    WriteBytes(dir.File("a.amx"), kWindows);
    ASSERT_TRUE(amxtest::MakeHardLink(dir.File("a.amx"), dir.File("b.amx")));
    WriteBytes(dir.File("c.amx"), kWindows);
    const std::string errPath = dir.File("err");
    const int status = amxtest::RunInChild([&] {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err < 0 || ::dup2(err, 2) < 0) {
            return 120;
        }
        amxcli::Options options;
        options.mode = row.mode;
        options.jobs = 1;
        options.quiet = true;
        options.operands = {dir.File("a.amx"), dir.File("b.amx"), dir.File("c.amx")};
        if (row.duringTheBatch) {
            amx::testing::SetHook(amx::testing::Point::AfterRead,
                                  [] { amxcli::stopSignal = SIGTERM; });
        } else {
            amxcli::stopSignal = SIGTERM;
        }
        return amxcli::RunBatch(options);
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(amxtest::SplitLines(errPath),
              Lines{"amxconvert: stopped by SIGTERM; 3 files were not converted"});
    EXPECT_EQ(ReadBytes(dir.File("a.amx")), kWindows);
    EXPECT_EQ(ReadBytes(dir.File("c.amx")), kWindows);
}

const StopCase kStops[] = {
    {"BeforeTheBatch", amxcli::Mode::Convert, false},
    {"DuringTheBatch", amxcli::Mode::Convert, true},
    {"BeforeALook", amxcli::Mode::Info, false},
};

INSTANTIATE_TEST_SUITE_P(Signals, Stopped, testing::ValuesIn(kStops),
                         [](const testing::TestParamInfo<StopCase>& row) {
                             return row.param.name;
                         });

// A name cannot forge a line: control characters and bytes that are not
// text are shown quoted, as a shell would read the name back.
TEST_F(Batch, NamesAreQuotedWhereTheyHoldControlCharacters) {
    Put("fake.amx\nx.amx", kWindows);
    Put("it's.amx", kWindows);
    Put("a b.amx", kWindows);
    Put("\xff.amx", kWindows);
    const Outcome run = Run({"fake.amx\nx.amx", "it's.amx", "a b.amx", "\xff.amx", "gone\t.amx"});
    EXPECT_EQ(run.out,
              (Lines{"'fake.amx'$'\\n''x.amx': Windows -> Linux", "\"it's.amx\": Windows -> Linux",
                     "'a b.amx': Windows -> Linux", "''$'\\377''.amx': Windows -> Linux",
                     "4 converted, 0 skipped, 1 failed"}));
    EXPECT_EQ(run.err, Lines{"amxconvert: 'gone'$'\\t''.amx': does not exist"});
}

#endif

// For deploy scripts: nothing is written, and the status says whether
// everything is in the layout; each file that is not is listed.
TEST_F(Batch, CheckListsWhatWouldBeConvertedAndExitsWithOneForIt) {
    Folder("mixed");
    Put("mixed/a.amx", kWindows);
    Put("mixed/b.amx", kLinux);
    Folder("uniform");
    Put("uniform/c.amx", kLinux);
    Put("uniform/d.amx", kLinux);

    const Outcome mixed = Run({"--check", "--to", "linux", "-r", "mixed"});
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.out,
              (Lines{"mixed/a.amx: Windows, not Linux",
                     "1 of 2 files are not in the Linux layout, 0 could not be checked"}));
    EXPECT_EQ(Get("mixed/a.amx"), kWindows);

    const Outcome uniform = Run({"--check", "--to", "linux", "-r", "uniform"});
    EXPECT_EQ(uniform.status, 0);
    EXPECT_EQ(uniform.out, Lines{"all 2 files are in the Linux layout"});

    const Outcome quiet = Run({"--check", "-q", "--to", "windows", "uniform/c.amx"});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, Lines{});

    Put("broken.amx", Cut(kLinux, 10));
    const Outcome broken = Run({"--check", "--to", "linux", "broken.amx", "uniform/c.amx"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, Lines{"amxconvert: broken.amx: is too short to be an AMX file"});
}

#ifndef _WIN32
// A file-size limit below the file's size makes the write fail: the program
// says why, leaves the file as it was and no temporary file behind, instead
// of being killed by the signal the limit sends.
TEST_F(Batch, FileSizeLimitIsAnOrdinaryWriteFailure) {
    Bytes large = amxtest::WindowsV5Header();
    while (large.size() < 300 * 1024) {
        large = Concat(large, amxtest::SampleBody());
    }
    large = amxtest::WithSize(large, static_cast<std::uint32_t>(large.size()));
    Put("m.amx", large);
    Start limited;
    limited.fileSizeLimit = 100 * 1024;
    const Outcome run = Run({"m.amx"}, limited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err,
        Lines{"amxconvert: m.amx: cannot write: File too large; the file was left unchanged"});
    EXPECT_EQ(Get("m.amx"), large);
    EXPECT_EQ(amxtest::ListFolder(work_), std::vector<std::string>{"m.amx"});
}

// A small container's hard limit on descriptors (16, the standard three
// among them): every file is converted all the same, fewer at a time.
TEST_F(Batch, FewDescriptorsStillConvertEveryFile) {
    Folder("tree");
    const int count = 300;
    for (int i = 0; i < count; ++i) {
        Put("tree/s" + std::to_string(i) + ".amx", kWindows);
    }
    Start limited;
    limited.moreDescriptors = 13;
    const Outcome run = Run({"-q", "-j", "16", "-r", "tree"}, limited);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, Lines{});
    int converted = 0;
    for (int i = 0; i < count; ++i) {
        converted += Get("tree/s" + std::to_string(i) + ".amx") == kLinux ? 1 : 0;
    }
    EXPECT_EQ(converted, count);
}

// What a killed conversion left beside a file is removed by the next
// conversion that looks at a file in that folder; a leftover of a file that
// is gone is not, and a run that only looks (--check, -i, --dump, -n)
// leaves the folder exactly as it found it.
TEST_F(Batch, NextConversionRemovesTheLeftoversOfAKilledOneAndALookRemovesNothing) {
    struct RunCase {
        Lines args;
        bool sweeps;
    };
    const RunCase runs[] = {{{"--check", "--to", "linux", "d/a.amx"}, false},
                            {{"-i", "d/a.amx"}, false},
                            {{"--dump", "d/a.amx"}, false},
                            {{"-n", "--to", "windows", "d/a.amx"}, false},
                            {{"--to", "linux", "d/a.amx"}, true},
                            {{"--to", "windows", "-r", "d"}, true}};
    for (const RunCase& row : runs) {
        Folder("d");
        Put("d/a.amx", kLinux);
        Put("d/.a.amx.0123456789abcdef.tmp", kWindows);
        Put("d/.b.amx.0123456789abcdef.tmp", kWindows);
        const Outcome run = Run(row.args);
        EXPECT_EQ(run.status, 0) << row.args[0];
        std::vector<std::string> left = {".b.amx.0123456789abcdef.tmp", "a.amx"};
        if (!row.sweeps) {
            left.insert(left.begin(), ".a.amx.0123456789abcdef.tmp");
        }
        EXPECT_EQ(Names("d"), left) << row.args[0];
        std::filesystem::remove_all(File("d"));
    }
}

// Stopped half-way through a batch, the program finishes the file at hand,
// converts nothing more, says what it did and exits with 128 + the signal.
// Its standard output is a pipe that the test does not read until the
// program is blocked writing to it, so the signal always comes mid-batch.
TEST_F(Batch, StopSignalEndsTheBatchCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        const std::string tree = dir_.File("tree" + std::to_string(signal));
        ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
        const int count = 400;
        const std::string longName(150, 'n');
        for (int i = 0; i < count; ++i) {
            WriteBytes(tree + "/" + longName + std::to_string(1000 + i) + ".amx", kWindows);
        }
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const int capacity = ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
        ASSERT_GT(capacity, 0);
        const std::string errPath = dir_.File("err");
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(pipeFds[1], 1);
            ::dup2(err, 2);
            ::close(pipeFds[0]);
            ::execl(AMXCONVERT_PATH, "amxconvert", "-r", tree.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // Full pipe: the program waits in a write, part-way through.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int queued = 0;
        while ((::ioctl(pipeFds[0], FIONREAD, &queued) != 0 || queued < capacity) &&
               std::chrono::steady_clock::now() < deadline) {
            struct pollfd wait = {pipeFds[0], POLLIN, 0};
            ::poll(&wait, 1, 10);
        }
        ASSERT_GE(queued, capacity) << "the program never filled its output";
        ASSERT_EQ(::kill(child, signal), 0);
        // Everything it writes until it ends, within the same deadline.
        std::string out;
        char chunk[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            struct pollfd readable = {pipeFds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                break;
            }
            const ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            out.append(chunk, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        int status = 0;
        ASSERT_TRUE(amxtest::WaitForChild(child, status));
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);

        // Each file is whole in one layout or the other; the lines name
        // exactly the converted ones; nothing else is in the folder.
        int converted = 0;
        for (const std::string& name : amxtest::ListFolder(tree)) {
            const Bytes bytes = ReadBytes(tree + "/" + name);
            ASSERT_TRUE(bytes == kWindows || bytes == kLinux) << name;
            if (bytes == kLinux) {
                ++converted;
                EXPECT_NE(out.find(name + ": Windows -> Linux\n"), std::string::npos) << name;
            }
        }
        EXPECT_EQ(amxtest::ListFolder(tree).size(), static_cast<std::size_t>(count));
        EXPECT_GT(converted, 0);
        EXPECT_LT(converted, count);
        const std::string summary = std::to_string(converted) + " converted, 0 skipped, 0 failed\n";
        EXPECT_NE(out.find(summary), std::string::npos)
            << out.substr(out.size() > 200 ? out.size() - 200 : 0);
        const Lines err = amxtest::SplitLines(errPath);
        EXPECT_EQ(err, Lines{"amxconvert: stopped by " +
                             std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") + "; " +
                             std::to_string(count - converted) + " files were not converted"});
    }
}

#endif

}  // namespace

namespace {

// However many workers prepare the files, the lines and the files are the
// same, in the same order; and no counter shows when standard error is not a
// terminal.
TEST_F(Batch, WorkersChangeNothingButTheSpeed) {
    const Bytes kinds[] = {kWindows, kLinux,
                           Concat(amxtest::WindowsV5Header(), amxtest::SampleBody())};
    Lines outputs[2];
    for (int run = 0; run < 2; ++run) {
        const std::string tree = "tree" + std::to_string(run);
        Folder(tree);
        for (int i = 0; i < 300; ++i) {
            Put(tree + "/" + std::to_string(100 + i) + ".amx", kinds[i % 3]);
        }
        const Outcome done = Run({run == 0 ? "-j1" : "--jobs=8", "-r", tree});
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.err, Lines{});
        for (const std::string& line : done.out) {
            const std::size_t slash = line.find('/');
            outputs[run].push_back(slash == std::string::npos ? line : line.substr(slash));
        }
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    ASSERT_EQ(outputs[0].size(), 301u);
    EXPECT_EQ(outputs[0].back(), "300 converted, 0 skipped, 0 failed");
    EXPECT_EQ(Get("tree0/100.amx"), Get("tree1/100.amx"));
    EXPECT_EQ(Get("tree1/100.amx"), kLinux);
    EXPECT_EQ(Get("tree1/101.amx"), kWindows);
}

}  // namespace
