#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a program's run path could make the loader look for libraries
# in a folder that depends on where the program is run from: an empty entry
# (the current folder) or a relative one. Entries through $ORIGIN are the
# program's own folder, which is as safe as the program itself.
#
#   scripts/check-run-path.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
    paths=$(readelf -d "$program" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    # Every entry, the empty ones too: "a::b" and ":a" hold one each.
    IFS=':' read -r -a entries <<<"$paths:"
    [ -z "$paths" ] && entries=()
    for entry in "${entries[@]}"; do
        case "$entry" in
            /* | '$ORIGIN' | '$ORIGIN'/*) ;;
            *)
                echo "$program: the run path '$paths' holds '$entry', a folder that depends on where it is run" >&2
                status=1
                break
                ;;
        esac
    done
done
[ "$status" = 0 ] && echo "run paths: nothing taken from the current folder"
exit "$status"
