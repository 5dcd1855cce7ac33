// SPDX-License-Identifier: MIT
// A converted file is a new file in the old one's place: it must carry the
// old one's owner, group, mode and extended attributes, and never be more
// accessible than the old one. Rows that need privileges run as root and,
// where the case is one an ordinary user meets, as "nobody" in a child.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <utility>

#include "amxengine.h"
#include "faultscope.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::ReadBytes;
using amxtest::TempDir;
using amxtest::WriteBytes;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
constexpr char kAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

// An access ACL in the kernel's format: version 2, then entries of tag,
// permissions and id, sorted by tag and id.
struct AclEntry {
    unsigned tag;
    unsigned permissions;
    std::uint32_t id;
};
constexpr unsigned kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

Bytes Acl(std::initializer_list<AclEntry> entries) {
    Bytes acl;
    amxtest::Le32(acl, 2);
    for (const AclEntry& entry : entries) {
        amxtest::Le16(acl, entry.tag);
        amxtest::Le16(acl, entry.permissions);
        amxtest::Le32(acl, entry.id);
    }
    return acl;
}

// user::rw- user:nobody:r-- group::--- mask::r-- other::---
const Bytes kNobodyMayRead = Acl({{kUserObj, 6, kNoId},
                                  {kUser, 4, kNobody},
                                  {kGroupObj, 0, kNoId},
                                  {kMask, 4, kNoId},
                                  {kOther, 0, kNoId}});

bool SetXattr(const std::string& path, const char* name, const Bytes& value) {
    return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// The attribute's bytes, or "<none>" when the file has none.
Bytes GetXattr(const std::string& path, const char* name) {
    Bytes value(4096);
    const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        return {'<', 'n', 'o', 'n', 'e', '>'};
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status;
}

struct AttributeCase {
    const char* name;
    bool asNobody;  // converts as "nobody" in a child, else as root
    mode_t folderMode;
    gid_t folderGroup;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    // Extra set-up on the file and its folder, as root; false skips the row
    // where the file system cannot hold what it sets.
    std::function<bool(const std::string& folder, const std::string& file)> prepare;
    // The converted file's owner, group and mode.
    uid_t owner;
    gid_t group;
    mode_t mode;
    // Checks of the converted file's extended attributes.
    std::function<void(const std::string& file)> check;
};

void PrintTo(const AttributeCase& row, std::ostream* out) { *out << row.name; }

const auto kNothing = [](const std::string&, const std::string&) { return true; };
const auto kNoCheck = [](const std::string&) {};

class Attributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, TravelWithTheConvertedFile) {
    const AttributeCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to other owners";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("folder");
    const std::string file = folder + "/script.amx";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, c.folderGroup), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    WriteBytes(file, kWindows);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    if (!c.prepare(folder, file)) {
        GTEST_SKIP() << "the file system here holds no ACLs or extended attributes";
    }

    const int code = amxtest::RunInChild(
        [&] {
            return ConvertAmxFile(file.c_str(), nullptr, AMX_LAYOUT_WINDOWS,
                                  amxtest::SizeOf(kWindows));
        },
        c.asNobody);
    ASSERT_EQ(code, AMX_CONVERT_OK);
    EXPECT_EQ(ReadBytes(file), kLinux);
    const struct stat status = StatusOf(file);
    EXPECT_EQ(status.st_uid, c.owner);
    EXPECT_EQ(status.st_gid, c.group);
    EXPECT_EQ(status.st_mode & 07777, c.mode) << std::oct << (status.st_mode & 07777);
    c.check(file);
    EXPECT_EQ(amxtest::ListFolder(folder), std::vector<std::string>{"script.amx"});
}

const auto kKeepsTheAcl = [](const std::string& file) {
    EXPECT_EQ(GetXattr(file, kAcl), kNobodyMayRead);
};

// clang-format off
const AttributeCase kAttributes[] = {
    // A set-group-id folder gives new files its group; the file keeps its own.
    {"SetGroupIdFolder", false, 02775, kNogroup, 0, 0, 0640, kNothing, 0, 0, 0640, kNoCheck},
    {"ForeignOwner", false, 0755, 0, kNobody, kNogroup, 0604, kNothing, kNobody, kNogroup, 0604, kNoCheck},
    // Changing the owner clears set-id bits; they come back, also for root.
    {"SetIdBits", false, 0755, 0, kNobody, kNogroup, 06755, kNothing, kNobody, kNogroup, 06755, kNoCheck},
    {"SetGroupIdOfOwnFile", true, 0777, 0, kNobody, kNogroup, 02754, kNothing, kNobody, kNogroup, 02754, kNoCheck},
    // Nobody may not give the file back to root: it becomes nobody's, and
    // neither the set-user-id bit nor the group's extra access survives the
    // change of owner and group.
    {"OwnerThatCannotBeKept", true, 0777, 0, 0, 0, 04676, kNothing, kNobody, kNogroup, 0666, kNoCheck},
    {"Acl", false, 0755, 0, 0, 0, 0640,
     [](const std::string&, const std::string& file) { return SetXattr(file, kAcl, kNobodyMayRead); },
     0, 0, 0640, kKeepsTheAcl},
    {"AclOfOwnFile", true, 0777, 0, kNobody, kNogroup, 0640,
     [](const std::string&, const std::string& file) { return SetXattr(file, kAcl, kNobodyMayRead); },
     kNobody, kNogroup, 0640, kKeepsTheAcl},
    {"UserAttributes", false, 0755, 0, kNobody, kNogroup, 0644,
     [](const std::string&, const std::string& file) {
         return SetXattr(file, "user.origin", {'w', 'i', 'n'}) && SetXattr(file, "user.empty", {});
     },
     kNobody, kNogroup, 0644,
     [](const std::string& file) {
         EXPECT_EQ(GetXattr(file, "user.origin"), (Bytes{'w', 'i', 'n'}));
         EXPECT_EQ(GetXattr(file, "user.empty"), Bytes{});
     }},
    {"UserAttributesOfOwnFile", true, 0777, 0, kNobody, kNogroup, 0600,
     [](const std::string&, const std::string& file) { return SetXattr(file, "user.origin", {'w'}); },
     kNobody, kNogroup, 0600,
     [](const std::string& file) { EXPECT_EQ(GetXattr(file, "user.origin"), Bytes{'w'}); }},
    // An ACL whose group entry would go to nobody's own group is not set;
    // the group gets no more than others had.
    {"AclUnderAnotherGroup", true, 0777, 0, 0, 0, 0676,
     [](const std::string&, const std::string& file) {
         return SetXattr(file, kAcl, Acl({{kUserObj, 6, kNoId}, {kUser, 7, 1234}, {kGroupObj, 7, kNoId},
                                          {kMask, 7, kNoId}, {kOther, 6, kNoId}}));
     },
     kNobody, kNogroup, 0666,
     [](const std::string& file) { EXPECT_EQ(GetXattr(file, kAcl), (Bytes{'<', 'n', 'o', 'n', 'e', '>'})); }},
    // A default ACL set on the folder after the file was made must not reach
    // the converted file: it had no ACL.
    {"FolderDefaultAclIsNotTaken", false, 0755, 0, 0, 0, 0640,
     [](const std::string& folder, const std::string&) {
         return SetXattr(folder, kDefaultAcl, Acl({{kUserObj, 7, kNoId}, {kUser, 7, kNobody},
                                                   {kGroupObj, 5, kNoId}, {kMask, 7, kNoId},
                                                   {kOther, 5, kNoId}}));
     },
     0, 0, 0640,
     [](const std::string& file) { EXPECT_EQ(GetXattr(file, kAcl), (Bytes{'<', 'n', 'o', 'n', 'e', '>'})); }},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, Attributes, testing::ValuesIn(kAttributes),
                         [](const testing::TestParamInfo<AttributeCase>& row) {
                             return row.param.name;
                         });

// Where the ACL cannot be set on the new file, its mask (the mode's group
// bits) must not become the owning group's access: the group gets what the
// ACL gave it, here nothing.
TEST(Attributes, AclThatCannotBeCopiedLeavesNoMoreAccess) {
    TempDir dir;
    const std::string file = dir.File("script.amx");
    WriteBytes(file, kWindows);
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (!SetXattr(file, kAcl, kNobodyMayRead)) {
        GTEST_SKIP() << "the file system here holds no ACLs";
    }
    {
        amxtest::ScopedFaults faults;
        faults.FailFrom(amxtest::Call::SetXattr, 1, EOPNOTSUPP);
        ASSERT_EQ(
            ConvertAmxFile(file.c_str(), nullptr, AMX_LAYOUT_WINDOWS, amxtest::SizeOf(kWindows)),
            AMX_CONVERT_OK);
    }
    EXPECT_EQ(StatusOf(file).st_mode & 07777, 0600u);
    EXPECT_EQ(GetXattr(file, kAcl), (Bytes{'<', 'n', 'o', 'n', 'e', '>'}));
}

// An output that exists takes the place of the old file with the old file's
// attributes, not the input's.
TEST(Attributes, ExistingOutputKeepsItsOwnAttributes) {
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    WriteBytes(out, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(in.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0664), 0);
    const bool tagged = SetXattr(out, "user.kept", {'y'}) && SetXattr(in, "user.input", {'n'});
    ASSERT_EQ(
        ConvertAmxFile(in.c_str(), out.c_str(), AMX_LAYOUT_WINDOWS, amxtest::SizeOf(kWindows)), 0);
    EXPECT_EQ(ReadBytes(out), kLinux);
    EXPECT_EQ(StatusOf(out).st_mode & 07777, 0664u);
    if (tagged) {
        EXPECT_EQ(GetXattr(out, "user.kept"), Bytes{'y'});
        EXPECT_EQ(GetXattr(out, "user.input"), (Bytes{'<', 'n', 'o', 'n', 'e', '>'}));
    }
}

struct NewOutputCase {
    const char* name;
    mode_t input;
    mode_t umask;
    mode_t output;
    gid_t inputGroup = 0;  // the output is made in the converting user's group (root's)
};

void PrintTo(const NewOutputCase& row, std::ostream* out) { *out << row.name; }

class NewOutput : public testing::TestWithParam<NewOutputCase> {};

// A new output has the mode the umask allows, but no permission the input
// lacks: a private script once came out readable by everyone.
TEST_P(NewOutput, HasNoPermissionTheInputLacks) {
    const NewOutputCase& c = GetParam();
    if (c.inputGroup != 0 && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the input another group";
    }
    TempDir dir;
    const std::string in = dir.File("in.amx");
    WriteBytes(in, kWindows);
    ASSERT_EQ(::chown(in.c_str(), ::geteuid(), c.inputGroup != 0 ? c.inputGroup : ::getegid()), 0);
    ASSERT_EQ(::chmod(in.c_str(), c.input), 0);
    const mode_t previous = ::umask(c.umask);
    for (const int target : {AMX_LAYOUT_LINUX, AMX_LAYOUT_WINDOWS}) {  // converted, then copied
        const std::string out = dir.File(target == AMX_LAYOUT_LINUX ? "linux.amx" : "copy.amx");
        AmxConversion request;
        request.inPath = in.c_str();
        request.outPath = out.c_str();
        request.targetLayout = target;
        EXPECT_EQ(AmxConvert(request, nullptr, nullptr), AMX_CONVERT_OK);
        EXPECT_EQ(StatusOf(out).st_mode & 07777, c.output)
            << out << ": " << std::oct << (StatusOf(out).st_mode & 07777);
    }
    ::umask(previous);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NewOutput,
    testing::Values(NewOutputCase{"Private", 0600, 022, 0600},
                    NewOutputCase{"GroupReadable", 0640, 022, 0640},
                    NewOutputCase{"ReadableByAll", 0644, 022, 0644},
                    NewOutputCase{"ExecutableGetsNoExecuteBit", 0755, 022, 0644},
                    NewOutputCase{"UmaskStillApplies", 0666, 077, 0600},
                    NewOutputCase{"NoUmask", 0660, 0, 0660},
                    NewOutputCase{"SetIdBitsNotGiven", 06644, 022, 0644},
                    // The input's group, kept out while others may read, is
                    // among the others of an output in another group: they
                    // get no more than it had. Once they got read.
                    NewOutputCase{"GroupKeptOutStaysOut", 0604, 022, 0600, 4321},
                    NewOutputCase{"AnotherGroupGetsNoMoreThanTheOthers", 0640, 022, 0600, 4321}),
    [](const testing::TestParamInfo<NewOutputCase>& row) { return row.param.name; });

// An ACL as libacl writes it, entries apart by commas, ids as numbers; or
// "<unreadable>".
std::string AclText(const std::string& path, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_get_file(path.c_str(), type);
    if (acl == nullptr) {
        return "<unreadable>";
    }
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string result = text != nullptr ? text : "<unreadable>";
    acl_free(text);
    acl_free(acl);
    return result;
}

bool SetAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
    acl_t acl = acl_from_text(text);
    const bool set = acl != nullptr && acl_set_file(path.c_str(), type, acl) == 0;
    if (acl != nullptr) {
        acl_free(acl);
    }
    return set;
}

// A file capability (struct vfs_cap_data, revision 2): binding low ports.
Bytes FileCapability() {
    Bytes value;
    amxtest::Le32(value, 0x02000000);
    amxtest::Le32(value, 1U << 10);
    for (int word = 0; word < 3; ++word) {
        amxtest::Le32(value, 0);
    }
    return value;
}

using NotKept = std::vector<std::pair<std::string, int>>;

struct NotKeptCase {
    const char* name;
    bool asNobody;  // converts as "nobody" in a child, else as root (in a child too)
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    // Set-up as root, after the owner and mode; false skips the row for want
    // of `needs`.
    std::function<bool(const std::string& folder, const std::string& file)> prepare;
    const char* needs;
    std::function<void(amxtest::ScopedFaults&)> faults;
    // The outcome: its code, the failure's step, problem and error, and the
    // attributes told as not kept, with their errors.
    int code;
    AmxFailure failure;
    NotKept notKept;
    // The file afterwards: its mode, its access ACL, and what else a row checks.
    mode_t mode;
    const char* acl;
    std::function<void(const std::string& file)> check;
};

void PrintTo(const NotKeptCase& row, std::ostream* out) { *out << row.name; }

const auto kNoFaults = [](amxtest::ScopedFaults&) {};
constexpr AmxFailure kNoFailure{};
constexpr AmxFailure kCannotWrite(int error) {
    return {AMX_STEP_WRITE_OUTPUT, AMX_PROBLEM_SYSTEM, error};
}
constexpr char kNoAcl640[] = "user::rw-,group::r--,other::---";
constexpr char kMinimal600[] = "user::rw-,group::---,other::---";
constexpr char kNamedUsers[] =
    "user::rw-,user:1234:rw-,user:65534:r--,group::r--,group:4321:r--,mask::rw-,other::---";
constexpr char kOnlyUser1234[] = "user::rw-,user:1234:r--,group::---,mask::r--,other::---";

class Kept : public testing::TestWithParam<NotKeptCase> {};

// Converts `file` in a child, as nobody or as root, with the row's faults;
// the outcome comes back through a pipe as text.
struct Outcome {
    int code = -1;
    AmxFailure failure;
    NotKept notKept;
};

Outcome ConvertInChild(const NotKeptCase& c, const std::string& file) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    const int status = amxtest::RunInChild(
        [&] {
            ::close(ends[0]);
            amxtest::ScopedFaults faults;
            c.faults(faults);
            AmxConversion request;
            request.inPath = file.c_str();
            request.expectedLayout = AMX_LAYOUT_WINDOWS;
            request.expectedSize = amxtest::SizeOf(kWindows);
            AmxConversionResult result;
            AmxFailure failure;
            const int code = AmxConvert(request, &result, &failure);
            std::ostringstream out;
            out << code << ' ' << failure.step << ' ' << failure.problem << ' '
                << failure.systemError << '\n';
            for (const AmxAttributeNotKept& lost : result.attributesNotKept) {
                out << lost.name << '\t' << lost.systemError << '\n';
            }
            const std::string text = out.str();
            return ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                       ? 0
                       : 1;
        },
        c.asNobody);
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    EXPECT_EQ(status, 0);
    Outcome outcome;
    std::istringstream in(text);
    in >> outcome.code >> outcome.failure.step >> outcome.failure.problem >>
        outcome.failure.systemError;
    in.ignore(1);
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        outcome.notKept.emplace_back(line.substr(0, tab), std::stoi(line.substr(tab + 1)));
    }
    return outcome;
}

TEST_P(Kept, WhatTheNewFileGoesWithoutIsTold) {
    const NotKeptCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to set the files up for other owners";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("folder");
    const std::string file = folder + "/script.amx";
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    WriteBytes(file, kWindows);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    if (!c.prepare(folder, file)) {
        GTEST_SKIP() << "the file system here cannot hold " << c.needs;
    }
    const std::string aclBefore = AclText(file);

    const Outcome outcome = ConvertInChild(c, file);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.failure.step, c.failure.step);
    EXPECT_EQ(outcome.failure.problem, c.failure.problem);
    EXPECT_EQ(outcome.failure.systemError, c.failure.systemError);
    EXPECT_EQ(outcome.notKept, c.notKept);
    // A failure leaves the old file as it was.
    EXPECT_EQ(ReadBytes(file), c.code == AMX_CONVERT_OK ? kLinux : kWindows);
    if (c.code != AMX_CONVERT_OK) {
        EXPECT_EQ(AclText(file), aclBefore);
    }
    EXPECT_EQ(StatusOf(file).st_mode & 07777, c.mode)
        << std::oct << (StatusOf(file).st_mode & 07777);
    EXPECT_EQ(AclText(file), c.acl);
    c.check(file);
    EXPECT_EQ(amxtest::ListFolder(folder), std::vector<std::string>{"script.amx"});
}

const auto kSetsAcl = [](const char* text) {
    return [text](const std::string&, const std::string& file) { return SetAcl(file, text); };
};
const auto kLacks = [](const char* name) {
    return [name](const std::string& file) {
        EXPECT_EQ(GetXattr(file, name), (Bytes{'<', 'n', 'o', 'n', 'e', '>'}));
    };
};
const Bytes kOrigin = {'w', 'i', 'n', 0, 'x'};
const auto kHasOrigin = [](const char* name) {
    return [name](const std::string& file) { EXPECT_EQ(GetXattr(file, name), kOrigin); };
};

// clang-format off
const NotKeptCase kNotKept[] = {
    // The ACL comes back entry for entry, named users and groups and mask.
    {"AclCopiedExactly", false, 0, 0, 0640,
     kSetsAcl("u::rw-,u:65534:r--,u:1234:rw-,g::r--,g:4321:r--,m::rw-,o::---"), "ACLs",
     kNoFaults, AMX_CONVERT_OK, kNoFailure, {}, 0660, kNamedUsers, kNoCheck},
    {"AclOfOwnFileCopiedExactly", true, kNobody, kNogroup, 0640,
     kSetsAcl("u::rw-,u:0:r--,g::---,m::r--,o::---"), "ACLs",
     kNoFaults, AMX_CONVERT_OK, kNoFailure, {}, 0640, "user::rw-,user:0:r--,group::---,mask::r--,other::---", kNoCheck},
    {"UserAttributeCopied", false, kNobody, kNogroup, 0640,
     [](const std::string&, const std::string& file) { return SetXattr(file, "user.origin", kOrigin); },
     "user attributes", kNoFaults, AMX_CONVERT_OK, kNoFailure, {}, 0640, kNoAcl640, kHasOrigin("user.origin")},
    {"TrustedAttributeCopied", false, 0, 0, 0640,
     [](const std::string&, const std::string& file) { return SetXattr(file, "trusted.origin", kOrigin); },
     "trusted attributes", kNoFaults, AMX_CONVERT_OK, kNoFailure, {}, 0640, kNoAcl640, kHasOrigin("trusted.origin")},
    // Without the capability the file may do less, not more: a warning.
    {"AttributeRefusedIsAWarning", true, kNobody, kNogroup, 0640,
     [](const std::string&, const std::string& file) { return SetXattr(file, "security.capability", FileCapability()); },
     "file capabilities", kNoFaults, AMX_CONVERT_OK, kNoFailure, {{"security.capability", EPERM}}, 0640, kNoAcl640,
     kLacks("security.capability")},
    // The attribute that cannot be written is told; the ACL is still copied.
    {"AttributeWriteFailedIsAWarning", false, 0, 0, 0640,
     [](const std::string&, const std::string& file) {
         return SetXattr(file, "user.origin", kOrigin) && SetAcl(file, "u::rw-,u:1234:r--,g::---,m::r--,o::---");
     },
     "user attributes and ACLs",
     [](amxtest::ScopedFaults& faults) { faults.FailNth(amxtest::Call::SetXattr, 1, ENOSPC); },
     AMX_CONVERT_OK, kNoFailure, {{"user.origin", ENOSPC}}, 0640, kOnlyUser1234, kLacks("user.origin")},
    // Without the ACL the group gets what its entry gave it, here nothing,
    // and user 65534 loses its access: no one may do more than before.
    {"AclWriteFailedIsAWarning", false, 0, 0, 0640,
     kSetsAcl("u::rw-,u:65534:r--,g::---,m::r--,o::---"), "ACLs",
     [](amxtest::ScopedFaults& faults) { faults.FailNth(amxtest::Call::SetXattr, 1, ENOSPC); },
     AMX_CONVERT_OK, kNoFailure, {{"system.posix_acl_access", ENOSPC}}, 0600, kMinimal600, kNoCheck},
    // Attributes that cannot even be listed may hold an ACL: taken to, and
    // copied, rather than read as none.
    {"AttributesThatCannotBeListedMayHoldAnAcl", false, 0, 0, 0640,
     kSetsAcl("u::rw-,u:1234:r--,g::---,m::r--,o::---"), "ACLs",
     [](amxtest::ScopedFaults& faults) { faults.FailNth(amxtest::Call::ListXattr, 1, EIO); },
     AMX_CONVERT_OK, kNoFailure, {}, 0640, kOnlyUser1234, kNoCheck},
    // What the system's /etc/xattr.conf says to skip is not copied, and
    // not told as lost either, as cp does.
    {"AttributeTheSystemSkipsIsNotCopied", false, 0, 0, 0640,
     [](const std::string&, const std::string& file) {
         std::ifstream conf("/etc/xattr.conf");
         const std::string text((std::istreambuf_iterator<char>(conf)), std::istreambuf_iterator<char>());
         return text.find("user.Beagle.*") != std::string::npos &&
                SetXattr(file, "user.Beagle.index", kOrigin);
     },
     "user attributes, and an /etc/xattr.conf that skips user.Beagle.*", kNoFaults,
     AMX_CONVERT_OK, kNoFailure, {}, 0640, kNoAcl640, kLacks("user.Beagle.index")},
    // The mask limits what each named entry and the group gave: user 1234's
    // rw- was r-- in effect, and the least anyone but the owner had.
    {"AclWriteFailedHeedsTheMask", false, 0, 0, 0666,
     kSetsAcl("u::rw-,u:1234:rw-,g::rw-,m::r--,o::rw-"), "ACLs",
     [](amxtest::ScopedFaults& faults) { faults.FailNth(amxtest::Call::SetXattr, 1, ENOSPC); },
     AMX_CONVERT_OK, kNoFailure, {{"system.posix_acl_access", ENOSPC}}, 0644,
     "user::rw-,group::r--,other::r--", kNoCheck},
    // Nobody cannot keep root's group, for which the ACL's group entry is.
    {"AclUnderAnotherGroupIsAWarning", true, 0, 0, 0676,
     kSetsAcl("u::rw-,u:1234:rwx,g::rwx,m::rwx,o::rw-"), "ACLs", kNoFaults,
     AMX_CONVERT_OK, kNoFailure, {{"system.posix_acl_access", EPERM}}, 0666, "user::rw-,group::rw-,other::rw-", kNoCheck},
    // The ACL kept user 1234 out; without it, and under nobody's group, the
    // others' read would let him in, as it once did: the group and the
    // others get no more than the least any entry gave.
    {"AclDenyingAUserKeepsHimOutWithoutIt", true, 0, 0, 0644,
     kSetsAcl("u::rw-,u:65534:rw-,u:1234:---,g::r--,m::rw-,o::r--"), "ACLs", kNoFaults,
     AMX_CONVERT_OK, kNoFailure, {{"system.posix_acl_access", EPERM}}, 0600, kMinimal600, kNoCheck},
    // Owned by user and group 1, whose members could only read: under nobody
    // and nogroup they count among the others, whose write they would have
    // gained, as they once did.
    {"AnotherOwnerGivesTheOldGroupNoMore", true, 1, 1, 0646,
     [](const std::string&, const std::string&) { return true; }, "", kNoFaults,
     AMX_CONVERT_OK, kNoFailure, {}, 0644, "user::rw-,group::r--,other::r--", kNoCheck},
    // The new file took the folder's default ACL, which gives user 65534
    // access the old file never gave: with neither the old ACL nor a plain
    // one set over it, the conversion fails.
    {"AclWriteFailedThatWouldGiveMoreIsAFailure", false, 0, 0, 0640,
     [](const std::string& folder, const std::string& file) {
         return SetAcl(file, "u::rw-,u:1234:r--,g::---,m::r--,o::---") &&
                SetAcl(folder, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT);
     },
     "ACLs",
     [](amxtest::ScopedFaults& faults) { faults.FailFrom(amxtest::Call::SetXattr, 1, ENOSPC); },
     AMX_CONVERT_CANNOT_WRITE, kCannotWrite(ENOSPC), {}, 0640, kOnlyUser1234, kNoCheck},
    // Without the ACL, and without the mode that limits the group to what
    // the ACL gave it, the group would get the mask: a failure.
    {"ModeWithoutTheAclFailedIsAFailure", false, 0, 0, 0640,
     kSetsAcl("u::rw-,u:65534:r--,g::---,m::r--,o::---"), "ACLs",
     [](amxtest::ScopedFaults& faults) {
         faults.FailNth(amxtest::Call::SetXattr, 1, ENOSPC).FailNth(amxtest::Call::SetMode, 2, EIO);
     },
     AMX_CONVERT_CANNOT_WRITE, kCannotWrite(EIO), {}, 0640,
     "user::rw-,user:65534:r--,group::---,mask::r--,other::---", kNoCheck},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, Kept, testing::ValuesIn(kNotKept),
                         [](const testing::TestParamInfo<NotKeptCase>& row) {
                             return row.param.name;
                         });

struct OwnershipCase {
    const char* name;
    bool asNobody;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    // What the conversion tells of the owner and the group, and the
    // converted file's owner and group.
    int ownerError;
    int groupError;
    uid_t owner;
    gid_t group;
    mode_t mode;  // the converted file's
};

void PrintTo(const OwnershipCase& row, std::ostream* out) { *out << row.name; }

class Ownership : public testing::TestWithParam<OwnershipCase> {};

// An owner or a group that the converting user may not give the file is
// lost (the file stays no more accessible for it): the loss is told, with
// whose the file is now.
TEST_P(Ownership, NotKeptIsTold) {
    const OwnershipCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to set the files up for other owners";
    }
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string file = dir.File("script.amx");
    WriteBytes(file, kWindows);
    ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    const int status = amxtest::RunInChild(
        [&] {
            ::close(ends[0]);
            AmxConversion request;
            request.inPath = file.c_str();
            AmxConversionResult result;
            const int code = AmxConvert(request, &result, nullptr);
            const AmxOwnershipNotKept& told = result.ownershipNotKept;
            const long long values[5] = {code, told.ownerError, told.groupError,
                                         static_cast<long long>(told.owner),
                                         static_cast<long long>(told.group)};
            return ::write(ends[1], values, sizeof values) == sizeof values ? 0 : 1;
        },
        c.asNobody);
    ::close(ends[1]);
    long long values[5] = {-1, -1, -1, -1, -1};
    EXPECT_EQ(::read(ends[0], values, sizeof values), static_cast<ssize_t>(sizeof values));
    ::close(ends[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(values[0], AMX_CONVERT_OK);
    EXPECT_EQ(values[1], c.ownerError);
    EXPECT_EQ(values[2], c.groupError);
    if (c.ownerError != 0 || c.groupError != 0) {
        EXPECT_EQ(values[3], c.owner);
        EXPECT_EQ(values[4], c.group);
    }
    EXPECT_EQ(StatusOf(file).st_uid, c.owner);
    EXPECT_EQ(StatusOf(file).st_gid, c.group);
    EXPECT_EQ(StatusOf(file).st_mode & 07777, c.mode)
        << std::oct << (StatusOf(file).st_mode & 07777);
    EXPECT_EQ(ReadBytes(file), kLinux);
}

// clang-format off
const OwnershipCase kOwnerships[] = {
    {"RootKeepsBoth", false, kNobody, kNogroup, 02775, 0, 0, kNobody, kNogroup, 02775},
    {"OwnFileKeepsBoth", true, kNobody, kNogroup, 02775, 0, 0, kNobody, kNogroup, 02775},
    {"AnotherUsersFileKeepsNeither", true, 0, 0, 0666, EPERM, EPERM, kNobody, kNogroup, 0666},
    // Outside the file's group, the user cannot keep it: the set-group-ID
    // bit goes, and the new group gets no more than the others had.
    {"OwnFileInAGroupTheUserIsNotIn", true, kNobody, 0, 02660, 0, EPERM, kNobody, kNogroup, 0600},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, Ownership, testing::ValuesIn(kOwnerships),
                         [](const testing::TestParamInfo<OwnershipCase>& row) {
                             return row.param.name;
                         });

struct AccountCase {
    const char* name;
    unsigned long long id;
    bool group;
    const char* words;  // what a warning names the account by
};

void PrintTo(const AccountCase& row, std::ostream* out) { *out << row.name; }

class AccountNames : public testing::TestWithParam<AccountCase> {};

// Whose the file became is told by name, and by number where the system
// has no name for it.
TEST_P(AccountNames, AreTheSystemsOrTheNumber) {
    const AccountCase& c = GetParam();
    EXPECT_EQ(c.group ? AmxGroupName(c.id) : AmxUserName(c.id), c.words);
}

// clang-format off
const AccountCase kAccounts[] = {
    {"Root", 0, false, "root"},
    {"Nobody", kNobody, false, "nobody"},
    {"RootGroup", 0, true, "root"},
    {"Nogroup", kNogroup, true, "nogroup"},
    {"UserNoOneIs", 3999999999ULL, false, "3999999999"},
    {"GroupNoOneIs", 3999999999ULL, true, "3999999999"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Files, AccountNames, testing::ValuesIn(kAccounts),
                         [](const testing::TestParamInfo<AccountCase>& row) {
                             return row.param.name;
                         });

struct InputAclCase {
    const char* name;
    const char* inputAcl;
    gid_t inputGroup;  // the output is made in the converting user's group (root's)
    mode_t umask;
    const char* outputAcl;
    mode_t outputMode;
};

void PrintTo(const InputAclCase& row, std::ostream* out) { *out << row.name; }

class NewOutputOfAFileWithAnAcl : public testing::TestWithParam<InputAclCase> {};

// A new output (-o) takes the input's ACL, within the mode the umask
// allows: a user the ACL kept out of the input stays out of the output. It
// once came out with the input's mode alone, which let him read it.
TEST_P(NewOutputOfAFileWithAnAcl, GivesNoOneMoreThanTheInputsAcl) {
    const InputAclCase& c = GetParam();
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the input another group";
    }
    TempDir dir;
    const std::string in = dir.File("in.amx");
    const std::string out = dir.File("out.amx");
    WriteBytes(in, kWindows);
    ASSERT_EQ(::chown(in.c_str(), 0, c.inputGroup), 0);
    if (!SetAcl(in, c.inputAcl)) {
        GTEST_SKIP() << "the file system here holds no ACLs";
    }
    const mode_t previous = ::umask(c.umask);
    AmxConversion request;
    request.inPath = in.c_str();
    request.outPath = out.c_str();
    AmxConversionResult result;
    EXPECT_EQ(AmxConvert(request, &result, nullptr), AMX_CONVERT_OK);
    ::umask(previous);
    EXPECT_EQ(AclText(out), c.outputAcl);
    EXPECT_EQ(StatusOf(out).st_mode & 07777, c.outputMode)
        << std::oct << (StatusOf(out).st_mode & 07777);
    EXPECT_EQ(ReadBytes(out), kLinux);
    EXPECT_EQ(ReadBytes(in), kWindows);
}

// clang-format off
const InputAclCase kInputAcls[] = {
    {"DenyingAUserIsKept", "u::rw-,u:1234:---,g::r--,m::r--,o::r--", 0, 022,
     "user::rw-,user:1234:---,group::r--,mask::r--,other::r--", 0644},
    {"NamedReadersKeptWithinTheUmask", "u::rw-,u:1234:rw-,g::r--,m::rw-,o::---", 0, 077,
     "user::rw-,user:1234:rw-,group::r--,mask::---,other::---", 0600},
    // The ACL's group entry was for the input's group: the output, in
    // another, gets no more than the least any entry gave.
    {"UnderAnotherGroupGivesTheLeast", "u::rw-,u:1234:---,g::r--,m::r--,o::r--", 4321, 022,
     "user::rw-,group::---,other::---", 0600},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Acls, NewOutputOfAFileWithAnAcl, testing::ValuesIn(kInputAcls),
                         [](const testing::TestParamInfo<InputAclCase>& row) {
                             return row.param.name;
                         });

// Sets or clears an inode flag (chattr +a, +i), or says it cannot.
bool SetInodeFlag(const std::string& path, int flag, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int flags = 0;
    bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | flag) : (flags & ~flag);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return done;
}

// An append-only folder takes new names but lets none go: a conversion that
// got as far as naming its new file could never remove that name again. An
// immutable file cannot be replaced at all. Both are refused before anything
// is written.
TEST(Attributes, AppendOnlyFolderAndImmutableFileAreRefusedUpFront) {
    for (const int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        TempDir dir;
        const std::string folder = dir.File("folder");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string file = folder + "/script.amx";
        WriteBytes(file, kWindows);
        const std::string flagged = flag == FS_APPEND_FL ? folder : file;
        if (::geteuid() != 0 || !SetInodeFlag(flagged, flag, true)) {
            GTEST_SKIP() << "needs root on a file system with inode flags";
        }
        AmxConversion request;
        request.inPath = file.c_str();
        AmxFailure failure;
        const int code = AmxConvert(request, nullptr, &failure);
        const std::vector<std::string> names = amxtest::ListFolder(folder);
        SetInodeFlag(flagged, flag, false);
        EXPECT_EQ(code, AMX_CONVERT_CANNOT_WRITE);
        EXPECT_EQ(failure.step, AMX_STEP_OPEN_OUTPUT);
        EXPECT_EQ(failure.systemError, EPERM);
        EXPECT_EQ(ReadBytes(file), kWindows);
        EXPECT_EQ(names, std::vector<std::string>{"script.amx"});
    }
}

}  // namespace
