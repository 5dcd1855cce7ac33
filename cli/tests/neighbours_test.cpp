// SPDX-License-Identifier: MIT
// amxconvert beside other users and programs: a folder swapped for a link
// once the walk has listed it, a lock that a mere reader holds, another
// user's files. The swap is made at an exact system call of the program,
// which runs under the tracer, so that it falls where it matters each time.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runner.h"
#include "testsupport.h"
#include "tracer.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::Lines;
using amxtest::ReadBytes;
using amxtest::TempDir;
using amxtest::WriteBytes;

const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());

struct LookCase {
    const char* name;
    Lines args;  // the mode; "-r tree" follows
    Lines out;   // what standard output says of the file in the swapped folder
    Lines err;
    int status;
};

void PrintTo(const LookCase& row, std::ostream* out) { *out << row.name; }

class SwappedAfterTheWalk : public testing::TestWithParam<LookCase> {};

// The walk lists tree/sub and its script; then, before the script is looked
// at, tree/sub is replaced by a link to another folder, holding a script of
// the same name that the user is not to reach through this tree. The modes
// that only look reach walked names as a conversion does, through the
// folders walked, following no link: they tell of no file through it.
TEST_P(SwappedAfterTheWalk, ReadOnlyModesDoNotLookThroughTheLink) {
    const LookCase& row = GetParam();
    TempDir dir;
    const std::string tree = dir.File("tree");
    ASSERT_TRUE(amxtest::MakeFolder(tree));
    ASSERT_TRUE(amxtest::MakeFolder(tree + "/sub"));
    WriteBytes(tree + "/sub/s.amx", kWindows);
    const std::string elsewhere = dir.File("private");
    ASSERT_TRUE(amxtest::MakeFolder(elsewhere));
    WriteBytes(elsewhere + "/s.amx", kLinux);
    amxtest::TraceStart start;
    start.folder = dir.Text();
    start.standardOutput = dir.File("out");
    start.standardError = dir.File("err");
    // Two listings per folder (the names, then the end of them): once the
    // second folder's are done, the walk is over.
    int listings = 0;
    bool swapped = false;
    start.end = [&](long, long systemCall) {
        if (systemCall == SYS_getdents64) {
            ++listings;
        } else if (listings == 4 && !swapped) {
            swapped = true;
            EXPECT_EQ(::rename((tree + "/sub").c_str(), dir.File("gone").c_str()), 0);
            EXPECT_EQ(::symlink(elsewhere.c_str(), (tree + "/sub").c_str()), 0);
        }
        return false;
    };
    Lines args = row.args;
    args.insert(args.end(), {"-r", "tree"});
    amxtest::Traced traced;
    ASSERT_TRUE(amxtest::Trace(AMXCONVERT_PATH, args, start, traced));
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(WIFEXITED(traced.status));
    EXPECT_EQ(WEXITSTATUS(traced.status), row.status);
    EXPECT_EQ(amxtest::SplitLines(dir.File("out")), row.out);
    EXPECT_EQ(amxtest::SplitLines(dir.File("err")), row.err);
    EXPECT_EQ(ReadBytes(elsewhere + "/s.amx"), kLinux);
}

// clang-format off
const LookCase kLooks[] = {
    {"Info", {"-i"}, {"tree/sub/s.amx: not convertible: is not a regular file"}, {}, 1},
    {"Dump", {"--dump"}, {}, {"amxconvert: tree/sub/s.amx: is not a regular file"}, 1},
    {"Check", {"--check", "--to", "windows"}, {},
     {"amxconvert: tree/sub/s.amx: is not a regular file"}, 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, SwappedAfterTheWalk, testing::ValuesIn(kLooks),
                         [](const testing::TestParamInfo<LookCase>& row) {
                             return row.param.name;
                         });

// Any user who may read a script may take an advisory lock on it: the run
// waits a few seconds for it at most, tells why that file was not
// converted, and converts the others.
TEST(HeldByAReader, FailsWithItsReasonWhileTheRestIsConverted) {
    TempDir dir;
    const std::string work = dir.File("work");
    ASSERT_TRUE(amxtest::MakeFolder(work));
    for (const char* name : {"a.amx", "b.amx", "c.amx"}) {
        WriteBytes(work + "/" + name, kWindows);
    }
    const std::string held = work + "/b.amx";
    const amxtest::HeldByAnotherProcess reader([&held] {
        const int fd = ::open(held.c_str(), O_RDONLY);
        return fd >= 0 && ::flock(fd, LOCK_SH) == 0;
    });
    ASSERT_TRUE(reader.held());
    const amxtest::Outcome run =
        amxtest::RunConverter(work, {"--to", "linux", "a.amx", "b.amx", "c.amx"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, (Lines{"a.amx: Windows -> Linux", "c.amx: Windows -> Linux",
                              "2 converted, 0 skipped, 1 failed"}));
    EXPECT_EQ(run.err, Lines{"amxconvert: b.amx: is in use by another program; left unchanged"});
    EXPECT_EQ(ReadBytes(work + "/a.amx"), kLinux);
    EXPECT_EQ(ReadBytes(held), kWindows);
    EXPECT_EQ(ReadBytes(work + "/c.amx"), kLinux);
}

// An ordinary user converting another user's script in a folder it may
// write: the result cannot be given back to that user, which is said, as a
// lost attribute is, with whose the file is now.
TEST(AnotherUsersFile, OwnerAndGroupNotKeptAreTold) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to set up a file of another user";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Text().c_str(), 0777), 0);
    const std::string work = dir.File("work");
    ASSERT_TRUE(amxtest::MakeFolder(work));
    ASSERT_EQ(::chmod(work.c_str(), 0777), 0);
    WriteBytes(work + "/s.amx", kWindows);
    ASSERT_EQ(::chmod((work + "/s.amx").c_str(), 0666), 0);
    const struct passwd* nobody = ::getpwuid(65534);
    const struct group* nogroup = ::getgrgid(65534);
    ASSERT_NE(nobody, nullptr);
    ASSERT_NE(nogroup, nullptr);
    const std::string user = nobody->pw_name;
    const std::string group = nogroup->gr_name;
    amxtest::Start asNobody;
    asNobody.asNobody = true;
    const amxtest::Outcome run = amxtest::RunConverter(work, {"--to", "linux", "s.amx"}, asNobody);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Lines{"s.amx: Windows -> Linux"});
    EXPECT_EQ(run.err,
              (Lines{"amxconvert: warning: s.amx: the owner could not be kept: Operation not "
                     "permitted; the file is now " +
                         user + "'s",
                     "amxconvert: warning: s.amx: the group could not be kept: Operation not "
                     "permitted; the file's group is now " +
                         group}));
    EXPECT_EQ(ReadBytes(work + "/s.amx"), kLinux);
}

// Another user renames a file of his own over the hidden temporary name
// just before the swap: the name ends with his file, and the line says so,
// and where the file as it was is (it once said the file was converted,
// and removed it).
TEST(RenamedOverTheTemporary, IsToldAsItIs) {
    TempDir dir;
    const std::string work = dir.File("work");
    ASSERT_TRUE(amxtest::MakeFolder(work));
    WriteBytes(work + "/s.amx", kWindows);
    const Bytes theirs = Concat(amxtest::WindowsV5Header(), amxtest::SampleBody());
    WriteBytes(dir.File("theirs"), theirs);
    amxtest::TraceStart start;
    start.folder = work;
    start.standardOutput = dir.File("out");
    start.standardError = dir.File("err");
    bool renamed = false;
    start.end = [&](long, long systemCall) {
        if (systemCall == SYS_renameat2 && !renamed) {
            for (const std::string& name : amxtest::ListFolder(work)) {
                if (name[0] == '.') {
                    renamed =
                        ::rename(dir.File("theirs").c_str(), (work + "/" + name).c_str()) == 0;
                }
            }
        }
        return false;
    };
    amxtest::Traced traced;
    ASSERT_TRUE(amxtest::Trace(AMXCONVERT_PATH, {"--to", "linux", "s.amx"}, start, traced));
    ASSERT_TRUE(renamed);
    ASSERT_TRUE(WIFEXITED(traced.status));
    EXPECT_EQ(WEXITSTATUS(traced.status), 1);
    EXPECT_EQ(amxtest::SplitLines(dir.File("out")), Lines{});
    EXPECT_EQ(amxtest::SplitLines(dir.File("err")),
              Lines{"amxconvert: s.amx: was replaced by another program during the conversion, and "
                    "holds that program's file now; the file it replaced is kept beside it as "
                    "s.amx.~1~"});
    EXPECT_EQ(ReadBytes(work + "/s.amx"), theirs);
    // Not left under the hidden name, where its owner's next run would sweep it.
    EXPECT_EQ(ReadBytes(work + "/s.amx.~1~"), kWindows);
    EXPECT_EQ(amxtest::ListFolder(work), (Lines{"s.amx", "s.amx.~1~"}));
}

// Runs amxconvert as nobody in `folder` with /etc/xattr.conf replaced by
// `conf` for it alone (a mount namespace of its own); its exit status and
// standard error.
amxtest::Outcome RunWithXattrConf(const std::string& folder, const std::string& conf,
                                  const Lines& args) {
    const std::string errPath = folder + "/../err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (err < 0 || ::dup2(err, 2) < 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(conf.c_str(), "/etc/xattr.conf", nullptr, MS_BIND, nullptr) != 0 ||
            ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        const int binary = ::open(AMXCONVERT_PATH, O_RDONLY | O_CLOEXEC);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(125);
        }
        std::vector<std::string> copies = args;
        std::vector<char*> argv = {const_cast<char*>("amxconvert")};
        for (std::string& arg : copies) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        ::fexecve(binary, argv.data(), environ);
        ::_exit(127);
    }
    amxtest::Outcome run;
    int status = 0;
    if (child > 0 && amxtest::WaitForChild(child, status) && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    run.err = amxtest::SplitLines(errPath);
    return run;
}

// An ACL of another kind than POSIX's (NFSv4's, which /etc/xattr.conf marks
// "permissions") that the new file cannot take: without it the folder's,
// or none, decides who may open the file, so the file is not converted. A
// file capability stands in for it here, marked so in a conf of the
// test's own, since it is one that nobody may not write.
TEST(AclOfAnotherKind, ThatCannotBeKeptLeavesTheFileAsItWas) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a mount namespace and a file capability";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.Text().c_str(), 0755), 0);
    const std::string work = dir.File("work");
    ASSERT_TRUE(amxtest::MakeFolder(work));
    ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
    const std::string script = work + "/s.amx";
    WriteBytes(script, kWindows);
    ASSERT_EQ(::chown(script.c_str(), 65534, 65534), 0);
    // struct vfs_cap_data, revision 2: binding low ports.
    Bytes capability;
    amxtest::Le32(capability, 0x02000000);
    amxtest::Le32(capability, 1U << 10);
    for (int word = 0; word < 3; ++word) {
        amxtest::Le32(capability, 0);
    }
    if (::setxattr(script.c_str(), "security.capability", capability.data(), capability.size(),
                   0) != 0) {
        GTEST_SKIP() << "the file system here holds no file capabilities";
    }
    const std::string conf = dir.File("xattr.conf");
    WriteBytes(conf, Bytes{'s', 'e', 'c', 'u', 'r', 'i', 't', 'y', '.', 'c', 'a',
                           'p', 'a', 'b', 'i', 'l', 'i', 't', 'y', ' ', 'p', 'e',
                           'r', 'm', 'i', 's', 's', 'i', 'o', 'n', 's', '\n'});
    const amxtest::Outcome run = RunWithXattrConf(work, conf, {"--to", "linux", "s.amx"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Lines{"amxconvert: s.amx: cannot write: Operation not permitted; the file "
                             "was left unchanged"});
    EXPECT_EQ(ReadBytes(script), kWindows);
    EXPECT_EQ(amxtest::ListFolder(work), Lines{"s.amx"});
}

}  // namespace
