// SPDX-License-Identifier: MIT
// amxconvert killed at its system calls, one run per call: after each kill
// every file must be whole in its old contents or its new ones, every file
// printed as converted must be new, and the next run in the folder must
// leave nothing of the killed one behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "crashscene.h"
#include "runner.h"
#include "testsupport.h"
#include "tracer.h"

namespace {

using amxtest::CrashFigures;
using amxtest::CrashScene;
using amxtest::Lines;

// Every call of a run, where it has few; else this many, spread over the
// run, together with every call that names, renames or removes a file and
// the one after it.
constexpr long kSampledStates = 300;

std::vector<long> KillPoints(const amxtest::Traced& counted) {
    std::set<long> points;
    if (counted.calls <= kSampledStates) {
        for (long call = 1; call <= counted.calls; ++call) {
            points.insert(call);
        }
        return {points.begin(), points.end()};
    }
    for (long i = 0; i < kSampledStates; ++i) {
        points.insert(1 + i * counted.calls / kSampledStates);
    }
    for (std::size_t i = 0; i < counted.callNumbers.size(); ++i) {
        const long number = counted.callNumbers[i];
        if (number == SYS_renameat2 || number == SYS_renameat || number == SYS_linkat ||
            number == SYS_unlinkat) {
            points.insert(static_cast<long>(i) + 1);
            points.insert(static_cast<long>(i) + 2);
        }
    }
    return {points.begin(), points.end()};
}

struct KillCase {
    const char* name;
    int folders;
    int filesPerFolder;
    Lines args;  // the run, killed and then run again whole
};

void PrintTo(const KillCase& row, std::ostream* out) { *out << row.name; }

class Killed : public testing::TestWithParam<KillCase> {};

TEST_P(Killed, AtEachCallLeavesEveryFileOldOrNewAndNothingAfterTheNextRun) {
    const KillCase& c = GetParam();
    CrashScene scene(c.folders, c.filesPerFolder);
    scene.Reset();
    amxtest::Traced counted;
    ASSERT_TRUE(scene.Run(c.args, nullptr, counted, true));
    ASSERT_TRUE(WIFEXITED(counted.status));
    ASSERT_EQ(WEXITSTATUS(counted.status), 0);
    ASSERT_TRUE(scene.AllNew());

    CrashFigures figures;
    bool exchangeSeen = false;
    for (const long point : KillPoints(counted)) {
        scene.Reset();
        amxtest::Traced traced;
        ASSERT_TRUE(scene.Run(
            c.args, [point](long call, long) { return call == point; }, traced, false))
            << point;
        exchangeSeen = exchangeSeen || traced.stoppedCall == SYS_renameat2;
        scene.CheckAfterCrash(traced, figures);
        scene.CheckNextRun(c.args);
        if (testing::Test::HasFatalFailure() || testing::Test::HasNonfatalFailure()) {
            ADD_FAILURE() << "killed at call " << point << " of " << counted.calls
                          << " (system call " << traced.stoppedCall << ")";
            break;
        }
    }
    EXPECT_TRUE(exchangeSeen) << "no kill fell on the exchange";
    std::cout << c.name << ": " << counted.calls << " calls, " << counted.threads << " threads; "
              << figures.Text() << std::endl;
}

// clang-format off
const KillCase kKills[] = {
    {"OneFile", 1, 1, {"--to", "linux", "f0/s0.amx"}},
    {"BatchOfThreeFolders", 3, 12, {"--to", "linux", "-j", "4", "-r", "."}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Runs, Killed, testing::ValuesIn(kKills),
                         [](const testing::TestParamInfo<KillCase>& row) {
                             return row.param.name;
                         });

}  // namespace
