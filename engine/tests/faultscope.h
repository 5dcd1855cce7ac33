// SPDX-License-Identifier: MIT
// Scoped use of the engine's test seams: faults injected into chosen system
// calls, hooks between the steps of a conversion. Each undoes itself.
#ifndef AMX_FAULTSCOPE_H
#define AMX_FAULTSCOPE_H

#include <functional>
#include <map>
#include <vector>

#include "faultinjection.h"

namespace amxtest {

using amx::testing::Call;
using amx::testing::Point;

class ScopedFaults {
public:
    ScopedFaults() {
        amx::testing::SetFaultInjector([this](Call call) { return Decide(call); });
    }
    ~ScopedFaults() { amx::testing::SetFaultInjector(nullptr); }
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;

    // Fails the `nth` call (from 1) of `call` with `error`; the calls before
    // and after it run.
    ScopedFaults& FailNth(Call call, int nth, int error) {
        faults_[call][nth] = error;
        return *this;
    }
    // Fails every call of `call` from the `nth` on.
    ScopedFaults& FailFrom(Call call, int nth, int error) {
        from_[call] = {nth, error};
        return *this;
    }

    std::vector<Call> calls;  // every call seen, in order

private:
    int Decide(Call call) {
        calls.push_back(call);
        const int count = ++counts_[call];
        const auto nth = faults_.find(call);
        if (nth != faults_.end()) {
            const auto error = nth->second.find(count);
            if (error != nth->second.end()) {
                return error->second;
            }
        }
        const auto from = from_.find(call);
        if (from != from_.end() && count >= from->second.first) {
            return from->second.second;
        }
        return 0;
    }

    std::map<Call, std::map<int, int>> faults_;
    std::map<Call, std::pair<int, int>> from_;
    std::map<Call, int> counts_;
};

class ScopedHook {
public:
    ScopedHook(Point point, std::function<void()> hook) : point_(point) {
        amx::testing::SetHook(point, std::move(hook));
    }
    ~ScopedHook() { amx::testing::SetHook(point_, nullptr); }
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    Point point_;
};

// Writes through a named temporary file while it lives.
class ScopedNamedTemporaries {
public:
    explicit ScopedNamedTemporaries(bool named = true) {
        amx::testing::SetNamedTemporaryFiles(named);
    }
    ~ScopedNamedTemporaries() { amx::testing::SetNamedTemporaryFiles(false); }
    ScopedNamedTemporaries(const ScopedNamedTemporaries&) = delete;
    ScopedNamedTemporaries& operator=(const ScopedNamedTemporaries&) = delete;
};

}  // namespace amxtest

#endif  // AMX_FAULTSCOPE_H
