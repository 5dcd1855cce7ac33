#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists every source file of the project (C++, CMake, shell, manual pages,
# the desktop entry) that does not name its license on an SPDX line; fails
# when there is one.
#
#   scripts/check-spdx.sh [SOURCE_DIR]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files)
else
    files=$(find . -type f -not -path './build/*' -not -path './.git/*' | sed 's|^\./||')
fi
missing=0
while IFS= read -r file; do
    case "$file" in
        *.cpp | *.h | *CMakeLists.txt | *.cmake | *.sh | *.1 | *.desktop | *.bash-completion | .ci/run | Makefile) ;;
        *) continue ;;
    esac
    if ! head -n 3 "$file" | grep -q "SPDX-License-Identifier: MIT"; then
        echo "no SPDX line: $file" >&2
        missing=1
    fi
done <<<"$files"
[ "$missing" -eq 0 ] && echo "every source file names its license"
exit "$missing"
