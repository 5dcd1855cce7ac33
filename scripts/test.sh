#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing (and builds Qt for Windows once, see
# scripts/windows-qt.sh), then runs the whole test suite: the layout of
# every source (clang-format), a warnings-as-errors debug build and
# clang-tidy, the same suite under the
# address and undefined-behaviour sanitizers, a short fuzzing run of the
# engine, and the engine, amxconvert and the window cross-built for Windows
# and tested under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=${JOBS:-$(nproc)}

run_preset() {
    echo "=== $1 ==="
    cmake --preset "$1"
    cmake --build --preset "$1" -j "$jobs"
    ctest --preset "$1" -j "$jobs"
}

scripts/format.sh
run_preset debug
scripts/tidy.sh build/debug
run_preset sanitize
run_preset fuzz
run_preset windows
