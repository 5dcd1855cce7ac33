// SPDX-License-Identifier: MIT
// Collects the engine's trace texts for the length of a test.
#ifndef AMX_TRACECAPTURE_H
#define AMX_TRACECAPTURE_H

#include <string>
#include <vector>

#include "enginetrace.h"

namespace amxtest {

class TraceCapture {
public:
    TraceCapture() {
        previous_ = amx::SetTraceSink(&TraceCapture::Record);
        texts().clear();
    }
    ~TraceCapture() { amx::SetTraceSink(previous_); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    static std::vector<std::string>& texts() {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    static void Record(const char* text) { texts().emplace_back(text); }
    amx::TraceSink previous_;
};

}  // namespace amxtest

#endif  // AMX_TRACECAPTURE_H
