// SPDX-License-Identifier: MIT
// A command line's files converted, described or checked, one line each,
// as the batch's engine reports them.
#ifndef AMX_BATCH_H
#define AMX_BATCH_H

#include "options.h"

namespace amxcli {

// Does what `options` ask for with every file they name, reports each one
// and the totals, and returns the exit status: kExitOk, kExitFailed, or
// 128 plus the signal that stopped the batch.
int RunBatch(const Options& options);

}  // namespace amxcli

#endif  // AMX_BATCH_H
