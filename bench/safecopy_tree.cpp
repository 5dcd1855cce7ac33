// SPDX-License-Identifier: MIT
// Rewrites every regular file under the given folders with SafeCopyInPlace:
// the baseline that bench/cli_batch.sh times amxconvert against.
#include <cstdio>
#include <filesystem>

#include "safecopy.h"

int main(int argc, char** argv) {
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i])) {
            if (entry.is_regular_file() && !bench::SafeCopyInPlace(entry.path().string())) {
                std::fprintf(stderr, "safecopy_tree: %s failed\n", entry.path().c_str());
                ++failed;
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
