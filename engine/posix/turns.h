// SPDX-License-Identifier: MIT
// Taking turns with other conversions (an advisory lock on the file) and
// seeing other programs that write it (a read lease), and the waits for
// either.
#ifndef AMX_POSIX_TURNS_H
#define AMX_POSIX_TURNS_H

#include "filelayer.h"

namespace amx::posix {

// Takes the turn that an advisory lock on `fd` stands for. flock, not a
// byte-range lock: it needs no write access, and it belongs to the open file
// description, so two conversions in one process take turns too.
Turn LockTurn(int fd, const TurnWait& wait);

// Where the system grants one, a read lease on the input tells of other
// programs writing it, which the turn does not: it is granted only while no
// one has the file open for writing, and any open for writing after that
// (or a truncation) breaks it, which the looks before and after the swap
// see. Such an open is held up by the kernel until the lease is let go (at
// the commit), for lease-break-time (45 s) at most. Where none is granted
// (a file that is not the user's own, leases turned off, some network file
// systems), the looks at size and times are what remains.
enum class Lease {
    Held,
    None,     // none here
    Busy,     // a program has the file open for writing, and waiting was not allowed
    Writing,  // a program still had the file open for writing when the wait ended
};

Lease TakeLease(int fd, const TurnWait& wait);

// Takes a lease of `type` (F_RDLCK, F_WRLCK) on `fd` at once, if the system
// grants it now; its break is told to no one, and seen by F_GETLEASE.
bool TakeLeaseAt(int fd, int type);

// No program has opened the file held as `leaseFd` for writing since its
// lease was taken; -1 where no lease was granted.
bool NoWriterSince(int leaseFd);

}  // namespace amx::posix

#endif  // AMX_POSIX_TURNS_H
