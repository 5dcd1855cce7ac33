// SPDX-License-Identifier: MIT
// Where the engine's trace texts go. Tests and tools may install their own
// sink; by default the texts are discarded (see EngineTrace).
#ifndef AMX_ENGINETRACE_H
#define AMX_ENGINETRACE_H

namespace amx {

using TraceSink = void (*)(const char* text);

// Installs `sink` (null restores the default) and returns the previous one.
TraceSink SetTraceSink(TraceSink sink);

}  // namespace amx

#endif  // AMX_ENGINETRACE_H
