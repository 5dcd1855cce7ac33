#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a Windows program under Wine, in a Wine prefix of its own:
#
#   cmake/wine-run.sh PREFIX WINE PROGRAM [ARGUMENT]...
#
# The first run makes the prefix, which takes a few seconds; it does so under
# a lock, so that tests started together wait for it instead of each making
# it. Wine's own messages are silenced, and so are the offers to install its
# .NET and HTML engines, which no test needs. Every run uses the same
# UTF-8 locale, as a Windows name may hold any character, unless
# AMX_WINE_LOCALE names another one (which Wine makes the Windows locale).
set -eu
prefix=$1
wine=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine turns Windows names into Unix ones in the locale's encoding: without
# a UTF-8 locale (a bare system, a shell started with env -i) no name beyond
# ASCII could be made. C.UTF-8 is part of every Debian system.
export LC_ALL="${AMX_WINE_LOCALE:-C.UTF-8}"
if [ ! -f "$prefix/.made" ]; then
    mkdir -p "$(dirname "$prefix")"
    flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/.made" ] || { "$1" wineboot --init && touch "$WINEPREFIX/.made"; }' \
        sh "$wine" >/dev/null 2>&1
fi
# A program that writes its output to a file (AMX_WINE_LOG) has it shown
# once it ends, as if it had written it to standard output.
if [ -n "${AMX_WINE_LOG:-}" ]; then
    rm -f "$AMX_WINE_LOG"
    status=0
    "$wine" "$@" || status=$?
    if [ -f "$AMX_WINE_LOG" ]; then
        cat "$AMX_WINE_LOG"
    fi
    exit "$status"
fi
# A program that Wine could not start at all (its server going away just as
# the program came, under many tests started at once) ends at once with
# nothing written, which no program under test does: it is started again,
# twice at most, and what the last start wrote is passed on.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
    status=0
    "$wine" "$@" >"$out" 2>"$err" || status=$?
    if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
        break
    fi
done
cat "$out"
cat "$err" >&2
exit "$status"
