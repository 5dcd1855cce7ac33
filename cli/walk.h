// SPDX-License-Identifier: MIT
// The names a command line reaches: the operands as given, and with -r the
// scripts found in a walk below the folders among them.
#ifndef AMX_WALK_H
#define AMX_WALK_H

#include <cstddef>
#include <string>
#include <vector>

#include "options.h"
#include "report.h"

namespace amxcli {

// A name the batch reached: as given, or found in a walk below an operand.
struct Name {
    std::string path;
    bool walked = false;
    std::size_t linkFreeFrom = 0;  // where the walked part of `path` starts
    // The file the walk listed, where it can tell: its folder's device and
    // the entry's inode number. Two names with other numbers are two files.
    bool listed = false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
};

// Whether `name` is a folder, links followed.
bool IsFolder(const std::string& name);

// The names that the operands give, in order; folders are walked only with
// -r, and the files of one walk come in the order of their paths. A folder
// that cannot be walked, or is given without -r, is reported and counted
// as failed.
std::vector<Name> CollectNames(const Options& options, Report& report, Totals& totals);

namespace testing {
// Makes the walk find every entry's kind unknown in the listing, as some
// file systems list them, so that it must ask each name.
void SetKindsUnlisted(bool unlisted);
}  // namespace testing

}  // namespace amxcli

#endif  // AMX_WALK_H
