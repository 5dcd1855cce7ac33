// SPDX-License-Identifier: MIT
// The mode a new file gets in the place of an old one that it cannot carry
// everything of: pure arithmetic, a row per case, no second user needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>

#include "posix/attributes.h"

namespace {

struct ModeCase {
    const char* name;
    mode_t original;
    bool otherOwner;
    bool otherGroup;
    mode_t aclLeast;
    mode_t narrowed;
};

void PrintTo(const ModeCase& row, std::ostream* out) { *out << row.name; }

class Narrowed : public testing::TestWithParam<ModeCase> {};

TEST_P(Narrowed, GivesNoOneMoreThanBefore) {
    const ModeCase& row = GetParam();
    EXPECT_EQ(amx::posix::NarrowedMode(row.original, row.otherOwner, row.otherGroup, row.aclLeast),
              row.narrowed)
        << std::oct
        << amx::posix::NarrowedMode(row.original, row.otherOwner, row.otherGroup, row.aclLeast);
}

// clang-format off
const ModeCase kModes[] = {
    {"OwnerAndGroupKept", 06755, false, false, 07, 06755},
    // The old owner now counts among the others and the new group.
    {"AnotherOwnerLosesSetUserId", 04755, true, false, 07, 0755},
    {"AnotherOwnerGivesOthersNoMoreThanTheOldOwnerHad", 0466, true, false, 07, 0444},
    {"AnotherOwnerKeepsAPrivateFilePrivate", 0600, true, false, 07, 0600},
    // The old group's members now count among the others: the others get no
    // more than they had, and the new group no more than the others.
    {"AnotherGroupGivesTheOldGroupNoWrite", 0646, false, true, 07, 0644},
    {"AnotherGroupLosesSetGroupId", 02775, false, true, 07, 0755},
    {"AnotherGroupGetsNoMoreThanTheOthers", 0660, false, true, 07, 0600},
    {"BothChanged", 06664, true, true, 07, 0644},
    // Without an ACL that kept a user out: the group and the others get no
    // more than the least any of its entries gave.
    {"AclKeptSomeoneOut", 0664, false, false, 0, 0600},
    {"AclGaveEveryoneRead", 0664, false, false, 04, 0644},
    {"AclAndAnotherGroup", 0666, false, true, 06, 0666},
    {"AclUnderAnotherOwnerAndGroup", 0664, true, true, 04, 0644},
    {"ExecuteBitsFollowTheSameRule", 0775, true, false, 05, 0755},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Modes, Narrowed, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& row) {
                             return row.param.name;
                         });

}  // namespace
