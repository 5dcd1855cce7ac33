// SPDX-License-Identifier: MIT
// amxconvert on the simpler file systems where Windows and Linux users meet:
// FAT and exFAT (USB sticks, shared partitions, here mounted through FUSE),
// which have no modes, owners or hard links and do not tell letter case
// apart, and a case-insensitive ext4 folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mounts.h"
#include "runner.h"
#include "testsupport.h"

namespace {

using amxtest::Bytes;
using amxtest::Concat;
using amxtest::FileSystem;
using amxtest::Lines;
using amxtest::Outcome;

// Both contents share one body and differ in the header alone, so a converted file has to equal
// kLinux byte for byte: a damaged body fails the comparison just as an untouched header does.
const Bytes kWindows = Concat(amxtest::WindowsV4Header(), amxtest::SampleBody());
const Bytes kLinux = Concat(amxtest::LinuxV4Header(), amxtest::SampleBody());
// Stands in an output file that exists before the run; an output that was never replaced cannot
// pass for kLinux.
const Bytes kStale = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'};

using Files = std::map<std::string, Bytes>;

// One run of the converter and everything it may leave. Rows() fills the fields by position, so
// their order here matters. File names are relative to the mounted folder.
struct FileSystemCase {
    std::string name;
    FileSystem kind;
    Files before;
    Lines args;
    int status;
    Lines out;
    Lines err;
    Files after;  // every file in the folder afterwards: no temporary file is left
};

// GoogleTest finds this overload by the argument's type and prints the row's name in place of its
// raw bytes.
void PrintTo(const FileSystemCase& row, std::ostream* out) { *out << row.name; }

class OnFileSystem : public testing::TestWithParam<FileSystemCase> {};

// Each row gets a mount of its own, so no file from one row can be seen by another.
TEST_P(OnFileSystem, ConvertsAsOnAnyOther) {
    const FileSystemCase& c = GetParam();
    amxtest::Mount mount(c.kind);
    // What the machine lacks skips the row; a mount that fails although nothing is missing fails
    // the test. Missing() therefore has to be asked first.
    if (!mount.Missing().empty()) {
        GTEST_SKIP() << amxtest::FileSystemName(c.kind) << " not tried: " << mount.Missing();
    }
    ASSERT_EQ(mount.Failure(), "");
    const std::string folder = mount.Folder();
    for (const auto& [name, bytes] : c.before) {
        amxtest::WriteBytes(folder + "/" + name, bytes);
    }

    const Outcome run = amxtest::RunConverter(folder, c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    const std::vector<std::string> names = amxtest::ListFolder(folder);
    std::vector<std::string> expectedNames;
    for (const auto& [name, bytes] : c.after) {
        expectedNames.push_back(name);
        // A file that was not listed is not read; the comparison of names below reports it.
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            EXPECT_TRUE(amxtest::ReadBytes(folder + "/" + name) == bytes) << name;
        }
    }
    // Order and number count here, so a surplus temporary file fails. The expected names come in
    // the map's sorted order, which the listing has to match.
    EXPECT_EQ(names, expectedNames);
}

// Builds ten rows: three for each of FAT and exFAT, one refusal for each of the three kinds, and
// one more conversion in place.
std::vector<FileSystemCase> Rows() {
    std::vector<FileSystemCase> rows;
    for (const FileSystem kind : {FileSystem::Fat, FileSystem::ExFat}) {
        const std::string prefix = kind == FileSystem::Fat ? "Fat" : "ExFat";
        // No target is passed, so the row also expects a Windows script to become a Linux one by
        // default.
        rows.push_back({prefix + "InPlace",
                        kind,
                        {{"a.amx", kWindows}},
                        {"a.amx"},
                        0,
                        {"a.amx: Windows -> Linux"},
                        {},
                        {{"a.amx", kLinux}}});
        rows.push_back({prefix + "NewName",
                        kind,
                        {{"a.amx", kWindows}},
                        {"-o", "new.amx", "a.amx"},
                        0,
                        {"a.amx: Windows -> Linux, written to new.amx"},
                        {},
                        {{"a.amx", kWindows}, {"new.amx", kLinux}}});
        // The old output is replaced without any further option, while the input keeps its Windows
        // contents.
        rows.push_back({prefix + "ExistingName",
                        kind,
                        {{"a.amx", kWindows}, {"existing.amx", kStale}},
                        {"-o", "existing.amx", "a.amx"},
                        0,
                        {"a.amx: Windows -> Linux, written to existing.amx"},
                        {},
                        {{"a.amx", kWindows}, {"existing.amx", kLinux}}});
    }
    // The same name in other letters is the input itself where the folder
    // does not tell them apart, even where each spelling shows another inode
    // number (FUSE).
    for (const FileSystem kind : {FileSystem::Fat, FileSystem::ExFat, FileSystem::CaseFoldedExt4}) {
        const std::string prefix = kind == FileSystem::Fat     ? "Fat"
                                   : kind == FileSystem::ExFat ? "ExFat"
                                                               : "CaseFoldedExt4";
        // The refusal must come before any write: status 1, nothing on standard output, and the
        // folder still lists just case.amx, in its first spelling and contents.
        rows.push_back(
            {prefix + "OutputInOtherLetters",
             kind,
             {{"case.amx", kWindows}},
             {"-o", "CASE.AMX", "case.amx"},
             1,
             {},
             {"amxconvert: CASE.AMX: the output is the input file itself; case.amx was left "
              "unchanged"},
             {{"case.amx", kWindows}}});
    }
    rows.push_back({"CaseFoldedExt4InPlace",
                    FileSystem::CaseFoldedExt4,
                    {{"a.amx", kWindows}},
                    {"a.amx"},
                    0,
                    {"a.amx: Windows -> Linux"},
                    {},
                    {{"a.amx", kLinux}}});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, OnFileSystem, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<FileSystemCase>& row) {
                             // GoogleTest requires unique names of letters, digits and
                             // underscores, hence the prefixes: the first row runs as
                             // Rows/OnFileSystem.ConvertsAsOnAnyOther/FatInPlace.
                             return row.param.name;
                         });

}  // namespace
