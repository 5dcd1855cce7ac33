// SPDX-License-Identifier: MIT
// The names a command line reaches, sorted by the file they name: the hard
// links of one file make one group, converted once under every name;
// distinct files, and names that cannot be looked up, are groups of their
// own; a name given twice, or spelt twice, is taken once.
#include "group.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "options.h"
#include "report.h"
#include "testsupport.h"
#include "walk.h"

namespace {

using amxcli::CollectNames;
using amxcli::Group;
using amxcli::GroupByFile;
using amxcli::Name;
using amxtest::TempDir;

struct GroupCase {
    const char* name;
    // What the temporary folder holds, made in this order: "sub/" a folder,
    // "a.amx" a file, "h.amx=a.amx" a hard link of a.amx, and on systems
    // where a test can make one, "l.amx->a.amx" a symbolic link to a.amx.
    std::vector<std::string> made;
    std::vector<std::string> operands;  // relative to the temporary folder
    bool recursive;
    // Each group: its first name, then its other names after "+".
    std::vector<std::string> groups;
};

void PrintTo(const GroupCase& row, std::ostream* out) { *out << row.name; }

class Grouping : public testing::TestWithParam<GroupCase> {
protected:
    std::string At(const std::string& relative) const { return dir_.Text() + "/" + relative; }

    // `path` without the temporary folder in front.
    std::string Relative(const std::string& path) const {
        const std::string prefix = dir_.Text() + "/";
        return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    }

    void Make(const std::string& entry) const {
        const std::size_t link = entry.find("->");
        const std::size_t hard = entry.find('=');
        if (link != std::string::npos) {
#ifndef _WIN32
            ASSERT_EQ(::symlink(entry.substr(link + 2).c_str(), At(entry.substr(0, link)).c_str()),
                      0)
                << entry;
#endif
        } else if (hard != std::string::npos) {
            ASSERT_TRUE(
                amxtest::MakeHardLink(At(entry.substr(hard + 1)), At(entry.substr(0, hard))))
                << entry;
        } else if (entry.back() == '/') {
            ASSERT_TRUE(amxtest::MakeFolder(At(entry.substr(0, entry.size() - 1)))) << entry;
        } else {
            amxtest::WriteBytes(At(entry), amxtest::WindowsV4Header());
        }
    }

    TempDir dir_;
};

TEST_P(Grouping, GroupsTheNamesOfEachFile) {
    const GroupCase& row = GetParam();
    for (const std::string& entry : row.made) {
        ASSERT_NO_FATAL_FAILURE(Make(entry));
    }
    amxcli::Options options;
    options.recursive = row.recursive;
    for (const std::string& operand : row.operands) {
        options.operands.push_back(At(operand));
    }
    amxcli::Report report;
    amxcli::Totals totals;
    const std::vector<Name> names = CollectNames(options, report, totals);
    EXPECT_EQ(totals.failed, 0);
    std::vector<std::string> groups;
    for (const Group& group : GroupByFile(names)) {
        std::string shown = Relative(group.first.path);
        for (const Name& other : group.others) {
            shown += "+" + Relative(other.path);
        }
        groups.push_back(shown);
    }
    EXPECT_EQ(groups, row.groups);
}

// clang-format off
const GroupCase kGroupCases[] = {
    {"TwoFiles", {"a.amx", "b.amx"}, {"a.amx", "b.amx"}, false, {"a.amx", "b.amx"}},
    {"TwoFilesTheOtherWayRound", {"a.amx", "b.amx"}, {"b.amx", "a.amx"}, false,
     {"b.amx", "a.amx"}},
    {"HardLinksOfOneFile", {"a.amx", "h.amx=a.amx"}, {"a.amx", "h.amx"}, false, {"a.amx+h.amx"}},
    {"HardLinkGivenFirst", {"a.amx", "h.amx=a.amx"}, {"h.amx", "a.amx"}, false, {"h.amx+a.amx"}},
    {"ThreeNamesOfOneFile", {"a.amx", "h.amx=a.amx", "k.amx=a.amx"},
     {"k.amx", "a.amx", "h.amx"}, false, {"k.amx+a.amx+h.amx"}},
    {"HardLinkAmongOtherFiles", {"a.amx", "b.amx", "h.amx=a.amx"},
     {"a.amx", "b.amx", "h.amx"}, false, {"a.amx+h.amx", "b.amx"}},
    {"HardLinkNotGiven", {"a.amx", "h.amx=a.amx"}, {"a.amx"}, false, {"a.amx"}},
    {"SameNameTwice", {"a.amx"}, {"a.amx", "a.amx"}, false, {"a.amx"}},
    {"SameNameSpeltOtherwise", {"sub/", "sub/a.amx"}, {"sub/a.amx", "sub/../sub/./a.amx"}, false,
     {"sub/a.amx"}},
    {"HardLinkGivenTwice", {"a.amx", "h.amx=a.amx"}, {"a.amx", "h.amx", "h.amx"}, false,
     {"a.amx+h.amx"}},
    // Each fails on its own, with its own reason, when it is converted.
    {"NameNotThere", {"a.amx"}, {"missing.amx", "a.amx"}, false, {"missing.amx", "a.amx"}},
    {"NameNotThereTwice", {}, {"missing.amx", "missing.amx"}, false,
     {"missing.amx", "missing.amx"}},
    {"WalkedFiles", {"sub/", "sub/b.amx", "sub/a.amx"}, {"sub"}, true,
     {"sub/a.amx", "sub/b.amx"}},
    {"WalkedHardLinks", {"sub/", "sub/a.amx", "sub/h.amx=sub/a.amx", "sub/b.amx"}, {"sub"}, true,
     {"sub/a.amx+sub/h.amx", "sub/b.amx"}},
    {"WalkedHardLinksInTwoFolders", {"one/", "two/", "one/a.amx", "two/h.amx=one/a.amx"},
     {"two", "one"}, true, {"two/h.amx+one/a.amx"}},
    {"GivenAndWalked", {"sub/", "sub/a.amx"}, {"sub/a.amx", "sub"}, true, {"sub/a.amx"}},
    {"WalkedOnlyScripts", {"sub/", "sub/a.AMX", "sub/notes.txt", "sub/.amx", "sub/deep/",
                           "sub/deep/c.amx"}, {"sub"}, true, {"sub/a.AMX", "sub/deep/c.amx"}},
#ifndef _WIN32
    // A name given is followed to its file, so a link to a file given too
    // is the same entry.
    {"SymbolicLinkGiven", {"a.amx", "l.amx->a.amx"}, {"a.amx", "l.amx"}, false, {"a.amx"}},
    {"SymbolicLinkGivenFirst", {"a.amx", "l.amx->a.amx"}, {"l.amx", "a.amx"}, false, {"l.amx"}},
    // A walk does not follow links.
    {"SymbolicLinkWalked", {"sub/", "sub/a.amx", "sub/l.amx->a.amx"}, {"sub"}, true,
     {"sub/a.amx"}},
#endif
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, Grouping, testing::ValuesIn(kGroupCases),
                         [](const testing::TestParamInfo<GroupCase>& row) {
                             return row.param.name;
                         });

#ifndef _WIN32
// Some file systems do not say in a listing what each entry is: the walk
// asks each name, and finds the same files, passing over links as it does
// where the listing says so.
TEST(Walk, FindsTheSameWhereTheListingDoesNotSayWhatAnEntryIs) {
    TempDir dir;
    ASSERT_TRUE(amxtest::MakeFolder(dir.File("sub")));
    amxtest::WriteBytes(dir.File("sub/a.amx"), {1});
    amxtest::WriteBytes(dir.File("b.amx"), {1});
    ASSERT_EQ(::symlink("b.amx", dir.File("l.amx").c_str()), 0);
    ASSERT_EQ(::symlink("sub", dir.File("linked").c_str()), 0);
    amxcli::Options options;
    options.recursive = true;
    options.operands = {dir.Text()};
    std::vector<std::vector<std::string>> found;
    for (const bool unlisted : {false, true}) {
        amxcli::testing::SetKindsUnlisted(unlisted);
        amxcli::Report report;
        amxcli::Totals totals;
        std::vector<std::string> paths;
        for (const Name& name : CollectNames(options, report, totals)) {
            paths.push_back(name.path.substr(dir.Text().size()));
        }
        amxcli::testing::SetKindsUnlisted(false);
        EXPECT_EQ(totals.failed, 0) << unlisted;
        found.push_back(paths);
    }
    EXPECT_EQ(found[0], (std::vector<std::string>{"/b.amx", "/sub/a.amx"}));
    EXPECT_EQ(found[1], found[0]);
}
#endif

}  // namespace
