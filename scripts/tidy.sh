#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs clang-tidy over the program's own sources with the checks of
# .clang-tidy; fails on any finding. Needs a configured build (compile
# commands), by default build/debug.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -p "$build" -quiet -j "${JOBS:-$(nproc)}" \
        "$(pwd)/(engine(/posix|/windows)?|dialog|app|cli|bench)/[^/]+\.cpp$" >"$log" 2>&1 ||
        grep -qE "(warning|error):" "$log"; then
    grep -E -A3 "(warning|error):" "$log" || cat "$log"
    echo "clang-tidy found problems" >&2
    exit 1
fi
echo "clang-tidy: clean"
