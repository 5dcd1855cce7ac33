#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
#
# Runs the bash completion of amxconvert as bash does on Tab: with the line
# split into COMP_WORDS (readline splits "--to=w" into "--to", "=", "w"),
# COMP_CWORD on the last word, and the bash-completion package's helpers
# loaded. Checks exactly what it offers, in a folder of known files.
#
#   data/check-completion.sh COMPLETION_FILE BASH_COMPLETION_SCRIPT
set -uo pipefail
completion=$(realpath "$1")
# shellcheck source=/dev/null
source "$2"
# shellcheck source=/dev/null
source "$completion"
# The function that the file registers for amxconvert.
function=$(complete -p amxconvert 2>/dev/null | sed -n 's/^complete -F \([^ ]*\) amxconvert$/\1/p')
if [[ -z $function ]]; then
    echo "FAIL: $completion registers no completion function for amxconvert" >&2
    exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub
touch a.amx B.AMX c.Amx notes.txt sub/x.amx

failures=0
# expect LINE OFFERED: completes LINE with the cursor at its end, and checks
# that the offers, sorted and joined by spaces, are OFFERED.
expect() {
    local line=$1 wanted=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"${line//=/ = }"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" amxconvert "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
    if [[ $got == "$wanted" ]]; then
        echo "ok: '$line' offers '$got'"
    else
        echo "FAIL: '$line' offers '$got', expected '$wanted'" >&2
        failures=$((failures + 1))
    fi
}

expect 'amxconvert --to ' 'linux windows'
expect 'amxconvert -t l' 'linux'
expect 'amxconvert --to=' 'linux windows'
expect 'amxconvert --to=w' 'windows'
expect 'amxconvert -' '-- --check --dry-run --dump --help --info --jobs --output --quiet --recursive --to --version -V -h -i -j -n -o -q -r -t'
expect 'amxconvert --j' '--jobs'
expect 'amxconvert --jobs ' ''
expect 'amxconvert ' 'B.AMX a.amx c.Amx sub'
expect 'amxconvert -r -q s' 'sub'
expect 'amxconvert -o ' 'B.AMX a.amx c.Amx notes.txt sub'
expect 'amxconvert -- --c' ''

if ((failures > 0)); then
    echo "$failures completion checks failed" >&2
    exit 1
fi
echo "all completion checks passed"
