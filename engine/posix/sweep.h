// SPDX-License-Identifier: MIT
// The sweep of leftovers: hidden temporary files of conversions that were
// killed, removed by the next conversion that looks into their folder.
#ifndef AMX_POSIX_SWEEP_H
#define AMX_POSIX_SWEEP_H

#include <string>

namespace amx::posix {

// A hidden temporary file can outlive its conversion when the process dies
// between naming the new file and removing the one it displaced; it holds
// a whole copy of the old or the new contents, the name beside it the
// other. The first conversion that looks into the folder removes each such
// file, and only what is certainly a leftover of this engine's own:
// - a name of exactly the temporary pattern, beside the name it stands for;
// - a regular file of the user who converts (in any folder, a sticky one
//   among them, never another user's), of that one name (a leftover is the
//   only name of its file; another name is someone's link to a file);
// - holding a whole AMX header, as every file the engine writes does;
// - open nowhere else (a write lease is granted only then) and locked by
//   no one: a live conversion holds an advisory lock on its new file from
//   its creation and on the file it will displace, until the temporary
//   name is gone, and a program that locks a file of that name keeps it.
// One listing of the folder: the cost grows with its entries, not with
// their square.
void RemoveLeftovers(int folder);

// Whether `name` in `folder` is such a leftover, by everything but its
// name: the file, its owner, its contents, its opens and its locks. It is
// left open and leased while it is removed, so that no one opens it
// meanwhile; done by RemoveLeftovers.
bool RemovedAsLeftover(int folder, const std::string& name);

}  // namespace amx::posix

#endif  // AMX_POSIX_SWEEP_H
