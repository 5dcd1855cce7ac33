// SPDX-License-Identifier: MIT
#include "enginetrace.h"

#include <cstdio>
#include <cstdlib>

#include "amxengine.h"

namespace amx {

namespace {

void DefaultSink(const char* text) {
    // Looked up once, when the first text reaches this sink, so later changes to the variable have
    // no effect; even an empty value enables output.
    static const bool enabled = std::getenv("AMXENGINE_TRACE") != nullptr;
    if (enabled) {
        std::fprintf(stderr, "amxengine: %s\n", text);
    }
}

TraceSink currentSink = DefaultSink;

}  // namespace

TraceSink SetTraceSink(TraceSink sink) {
    const TraceSink previous = currentSink;
    // Null is never stored, which lets EngineTrace call currentSink without a check.
    currentSink = sink != nullptr ? sink : DefaultSink;
    return previous;
}

}  // namespace amx

void EngineTrace(const char* text) { amx::currentSink(text); }
