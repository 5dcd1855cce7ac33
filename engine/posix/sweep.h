// SPDX-License-Identifier: MIT
// The sweep of leftovers: hidden temporary files of conversions that were
// killed, removed by the next look into their folder.
#ifndef AMX_POSIX_SWEEP_H
#define AMX_POSIX_SWEEP_H

namespace amx::posix {

// Leftovers of conversions that were killed: a hidden temporary file can
// outlive its process when it dies between naming the new file and
// removing the displaced one. The next process to look in the folder
// removes each such file that no live conversion holds (a conversion holds
// an advisory lock on its new file from its creation, and on the file it
// will displace, until the temporary name is gone), and only beside the
// file it stands for: either contents, new or old, are the other's copy.
void RemoveLeftovers(int folder);

}  // namespace amx::posix

#endif  // AMX_POSIX_SWEEP_H
