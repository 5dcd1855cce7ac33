#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every C++ source of the project is as .clang-format lays it
# out; fails, naming the files, where one is not. `scripts/format.sh fix`
# lays them out instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-check}" = fix ]; then
    clang-format -i "${sources[@]}"
    exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! clang-format --dry-run -Werror "${sources[@]}" 2>"$log"; then
    grep -E '^[^ ].*: (error|warning):' "$log" | cut -d: -f1 | sort -u |
        sed 's/^/not formatted: /' >&2
    echo "run scripts/format.sh fix, or clang-format -i on those files" >&2
    exit 1
fi
echo "clang-format: every source is formatted"
