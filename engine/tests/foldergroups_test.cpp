// SPDX-License-Identifier: MIT
// A batch flushes each folder once, however many of its files are in it:
// the files are grouped by folder, each group led by its first file.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "filelayer.h"

namespace {

// A new file that knows only its folder.
class InFolder : public amx::NewFile {
public:
    explicit InFolder(int folder) : folder_(folder) {}
    // These overrides only satisfy the interface: each fails or does nothing, so no file is
    // touched and the folder number is all that tells two objects apart.
    bool Write(amx::ByteSpan, amx::ByteSpan, amx::Failure&) override { return false; }
    bool CopyBody(amx::InputFile&, long long, std::size_t, const amx::ReadWatch&,
                  amx::Failure&) override {
        return false;
    }
    bool CopyAttributes(amx::Failure&) override { return false; }
    bool Flush(amx::Failure&) override { return false; }
    bool Commit(amx::Failure&) override { return false; }
    bool FlushFolder(amx::Failure&) override { return false; }
    bool LinkOver(amx::Destination&, amx::Failure&) override { return false; }
    void LetGo() override {}
    // The same null for every object, so it cannot separate folders; the test's own comparison has
    // to.
    const void* FolderIdentity() const override { return nullptr; }
    int Release() override { return -1; }
    int folder() const { return folder_; }

private:
    int folder_;
};

struct GroupCase {
    const char* name;
    std::vector<int> folders;  // the folder of each file, in order
    // Index in folders of each group's leader, in the order the groups first appear.
    std::vector<std::size_t> first;
    // For each file, the position of its group in first, not its folder number: with folders 1, 2,
    // 1, 3, 2 the leaders are files 0, 1 and 3, and the last file gets 1, since first[1] is file
    // 1, also in folder 2.
    std::vector<std::size_t> folderOf;
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name instead of its raw
// bytes.
void PrintTo(const GroupCase& row, std::ostream* out) { *out << row.name; }

class FolderGroups : public testing::TestWithParam<GroupCase> {};

TEST_P(FolderGroups, AreLedByTheirFirstFile) {
    const GroupCase& c = GetParam();
    std::vector<InFolder> files;
    files.reserve(c.folders.size());
    for (const int folder : c.folders) {
        files.emplace_back(folder);
    }
    // Addresses are taken only once files is complete, because a vector that grows moves its
    // elements and would leave earlier pointers dangling.
    std::vector<amx::NewFile*> pointers;
    for (InFolder& file : files) {
        pointers.push_back(&file);
    }
    // The NoFiles row expects an empty result, so it fails if this 42 survives the call.
    std::vector<std::size_t> folderOf = {42};  // whatever was there before
    const std::vector<std::size_t> first = amx::FirstOfEachFolder(
        pointers,
        [](const amx::NewFile& a, const amx::NewFile& b) {
            // The downcasts hold because every pointer passed in comes from files, which stores
            // only InFolder objects.
            return static_cast<const InFolder&>(a).folder() ==
                   static_cast<const InFolder&>(b).folder();
        },
        folderOf);
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(folderOf, c.folderOf);
}

// clang-format off
const GroupCase kGroupCases[] = {
    {"NoFiles",            {},              {},        {}},
    {"OneFile",            {7},             {0},       {0}},
    {"AllInOneFolder",     {7, 7, 7},       {0},       {0, 0, 0}},
    {"EachInItsOwn",       {1, 2, 3},       {0, 1, 2}, {0, 1, 2}},
    {"Interleaved",        {1, 2, 1, 3, 2}, {0, 1, 3}, {0, 1, 0, 2, 1}},
    {"LaterFolderFirst",   {9, 9, 4, 9},    {0, 2},    {0, 0, 1, 0}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Batches, FolderGroups, testing::ValuesIn(kGroupCases),
                         [](const testing::TestParamInfo<GroupCase>& row) {
                             // Becomes part of the test's name, so it must be unique among the
                             // rows and free of spaces and punctuation.
                             return row.param.name;
                         });

}  // namespace
