// SPDX-License-Identifier: MIT
#ifndef FAILURETEXT_H
#define FAILURETEXT_H

#include "amxengine.h"

namespace amx {

// The text the first interface's trace gives for `failure`; null for a
// failure refused without a trace (no input given).
const char* TraceText(const AmxFailure& failure);

struct HeaderFault;

// True where `fault` is none; otherwise false, with `failure` the problem
// it is at AMX_STEP_CHECK_INPUT, its field and numbers told.
bool NoFault(AmxFailure& failure, const HeaderFault& fault);

}  // namespace amx

#endif  // FAILURETEXT_H
