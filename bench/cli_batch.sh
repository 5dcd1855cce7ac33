#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times `amxconvert -q --to linux -r` on a tree of small scripts against two
# references measured in the same run, interleaved round by round:
#
#   baseline  the least any safe rewrite must do, in series: read each file,
#             write a temporary copy, flush it, rename it over the original
#             (bench/safecopy_tree)
#   dos2unix  Debian's dos2unix on as many text files of the same size in the
#             same folders: a temporary file and a rename each, never flushed
#
# and then one large script against the baseline on the same file and
# against `cp` and a flush of the copy (the least the disk allows). Prints
# the minimum, median and maximum of each, and the ratios of the medians.
#
#   bench/cli_batch.sh [BUILD_DIR] [FILES] [BYTES] [ROUNDS] [LARGE_MIB]
#
# The trees are made under $TMPDIR (default /var/tmp, usually a disk rather
# than memory): put it on the file system whose speed matters to you.
set -euo pipefail
build=${1:-build/release}
count=${2:-10000}
bytes=${3:-2048}
rounds=${4:-5}
large_mib=${5:-64}
folders=100
converter="$build/cli/amxconvert"
baseline="$build/bench/safecopy_tree"
[ -x "$converter" ] && [ -x "$baseline" ] || {
    echo "build first: cmake --preset debug && cmake --build --preset debug (or any build with the benchmarks)" >&2
    exit 2
}
command -v dos2unix >/dev/null || { echo "needs dos2unix (apt-get install dos2unix)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/amxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A Windows version-4 script of `size` bytes: the 56-byte header (size,
# magic E0 F1, versions 4 and 4, flags, defsize, cod, dat, hea, stp, cip,
# then four descriptors of count 1 and offset 56) and a random body.
script() {
    printf '\x00\x08\x00\x00\xe0\xf1\x04\x04\x00\x00\x08\x00'
    for _ in 1 2 3 4; do printf '\x38\x00\x00\x00'; done
    printf '\x00\x00\x00\x00'
    for _ in 1 2 3 4; do printf '\x01\x00\x38\x00\x00\x00'; done
    head -c $(($1 - 56)) /dev/urandom
}
script "$bytes" > "$work/script.amx"
# A text of the same size with DOS line ends, for dos2unix.
awk -v size="$bytes" 'BEGIN { line = sprintf("%62s", ""); gsub(/ /, "x", line)
    for (text = ""; length(text) < size;) text = text line "\r\n"; printf "%s", substr(text, 1, size) }' > "$work/text.txt"
mkdir -p "$work/scripts/0" "$work/texts/0"
for ((i = 0; i < count / folders; i++)); do
    cp "$work/script.amx" "$work/scripts/0/s$i.amx"
    cp "$work/text.txt" "$work/texts/0/t$i.txt"
done
for ((d = 1; d < folders; d++)); do
    cp -r "$work/scripts/0" "$work/scripts/$d"
    cp -r "$work/texts/0" "$work/texts/$d"
done
script $((large_mib * 1024 * 1024)) > "$work/large.amx"

now() { date +%s.%N; }
# Times `$@` on fresh copies, which are made (and flushed) before the clock
# starts: each command always finds unconverted files.
timed() {
    local tree=$1
    shift
    rm -rf "$work/run"
    cp -r "$work/$tree" "$work/run"
    sync
    local t0 t1
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    awk "BEGIN { print $t1 - $t0 }"
}
declare -a conv base d2u lconv lbase lcp
for ((round = 0; round < rounds; round++)); do
    # The order changes from round to round, so that none always runs on a
    # warmer or a busier machine.
    case $((round % 3)) in
        0) order="conv base d2u" ;;
        1) order="base d2u conv" ;;
        2) order="d2u conv base" ;;
    esac
    for what in $order; do
        case $what in
            conv) conv+=("$(timed scripts "$converter" -q --to linux -r "$work/run")") ;;
            base) base+=("$(timed scripts "$baseline" "$work/run")") ;;
            d2u) d2u+=("$(timed texts sh -c "find '$work/run' -type f -print0 | xargs -0 dos2unix -q")") ;;
        esac
    done
    mkdir -p "$work/one"
    cp "$work/large.amx" "$work/one/large.amx"
    copy="cp '$work/run/large.amx' '$work/run/copy.amx' && sync '$work/run/copy.amx'"
    if ((round % 2 == 0)); then
        lconv+=("$(timed one "$converter" -q "$work/run/large.amx")")
        lbase+=("$(timed one "$baseline" "$work/run")")
        lcp+=("$(timed one sh -c "$copy")")
    else
        lcp+=("$(timed one sh -c "$copy")")
        lbase+=("$(timed one "$baseline" "$work/run")")
        lconv+=("$(timed one "$converter" -q "$work/run/large.amx")")
    fi
done

stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { stats "$@" | cut -d' ' -f2; }
row() { read -r lo mid hi <<<"$(stats "${@:2}")"; printf '%-44s %8s %8s %8s\n' "$1" "$lo" "$mid" "$hi"; }

printf '%d files of %d bytes in %d folders, and one file of %d MiB, %d rounds, in %s\n' \
    "$count" "$bytes" "$folders" "$large_mib" "$rounds" "$work"
printf '%-44s %8s %8s %8s\n' "seconds" "min" "median" "max"
row "amxconvert -q --to linux -r" "${conv[@]}"
row "baseline: read, temp copy, fsync, rename" "${base[@]}"
row "dos2unix (temp file, rename, no flush)" "${d2u[@]}"
row "amxconvert, one large file" "${lconv[@]}"
row "baseline, one large file" "${lbase[@]}"
row "cp and a flush of the copy, one large file" "${lcp[@]}"
awk -v c="$(median "${conv[@]}")" -v b="$(median "${base[@]}")" -v d="$(median "${d2u[@]}")" \
    -v lc="$(median "${lconv[@]}")" -v lb="$(median "${lbase[@]}")" -v lp="$(median "${lcp[@]}")" 'BEGIN {
    printf "ratio to the baseline:  %.3f (many files), %.3f (one large file)\n", c / b, lc / lb
    printf "ratio to cp and flush:  %.3f (one large file)\n", lc / lp
    printf "ratio to dos2unix:      %.3f\n", c / d
}'
