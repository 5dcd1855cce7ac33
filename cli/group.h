// SPDX-License-Identifier: MIT
// The names of a batch sorted by the file they name, so that each file is
// converted once and its hard links name the result.
#ifndef AMX_GROUP_H
#define AMX_GROUP_H

#include <vector>

#include "walk.h"

namespace amxcli {

// The names of one file: the first is converted, the others are hard links
// of it that are to name the result too. Names of the same entry (the same
// name spelt otherwise, or a link to it) are taken once.
struct Group {
    Name first;
    std::vector<Name> others;
};

// The groups of `names`, in the order of their first names; a name that
// cannot be identified is a group of its own.
std::vector<Group> GroupByFile(const std::vector<Name>& names);

}  // namespace amxcli

#endif  // AMX_GROUP_H
