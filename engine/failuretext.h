// SPDX-License-Identifier: MIT
#ifndef FAILURETEXT_H
#define FAILURETEXT_H

#include "amxengine.h"

namespace amx {

// The text the first interface's trace gives for `failure`; null for a
// failure refused without a trace (no input given).
const char* TraceText(const AmxFailure& failure);

}  // namespace amx

#endif  // FAILURETEXT_H
