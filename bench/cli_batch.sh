#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times `amxconvert -q --to linux -r` on a tree of small scripts against
# three references measured in the same run, interleaved round by round:
#
#   floor     the least any durable rewrite of many files can do: 16 threads
#             write every temporary copy, one syncfs, every rename, one
#             syncfs (bench/durable_floor)
#   baseline  the least any safe rewrite must do, in series: read each file,
#             write a temporary copy, flush it, rename it over the original
#             (bench/safecopy_tree)
#   dos2unix  Debian's dos2unix on as many text files of the same size in the
#             same folders: a temporary file and a rename each, never flushed
#
# and then one large script of each size against `cp` and a flush of the
# copy (the least the disk allows). Prints the minimum, median and maximum
# of wall and CPU time, the peak memory, the ratios of the medians, and the
# system calls per file of the batch, counted by strace.
#
#   bench/cli_batch.sh [BUILD_DIR] [FILES] [BYTES] [ROUNDS] [LARGE_MIB,...]
#
# The trees are made under $TMPDIR (default /var/tmp, usually a disk rather
# than memory): put it on the file system whose speed matters to you.
set -euo pipefail
build=${1:-build/release}
count=${2:-10000}
bytes=${3:-2048}
rounds=${4:-5}
IFS=',' read -r -a large <<<"${5:-64}"
folders=100
converter="$build/cli/amxconvert"
baseline="$build/bench/safecopy_tree"
floorer="$build/bench/durable_floor"
[ -x "$converter" ] && [ -x "$baseline" ] && [ -x "$floorer" ] || {
    echo "build first: cmake --preset debug && cmake --build --preset debug (or any build with the benchmarks)" >&2
    exit 2
}
for tool in dos2unix strace /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup.sh bench)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/var/tmp}/amxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A Windows version-4 script of `size` bytes: the 56-byte header (size,
# magic E0 F1, versions 4 and 4, flags, defsize, cod, dat, hea, stp, cip,
# then four descriptors of count 1 and offset 56) and a random body. Its
# size field is its length, or the converter refuses it as damaged.
le32() {
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) \
        $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
script() {
    printf "$(le32 "$1")"'\xe0\xf1\x04\x04\x00\x00\x08\x00'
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
for mib in "${large[@]}"; do
    script $((mib * 1024 * 1024)) > "$work/large$mib.amx"
done

now() { date +%s.%N; }
# Times `$@` on fresh copies, which are made (and flushed) before the clock
# starts: each command always finds unconverted files. Prints the wall
# time, the CPU time (user and system, all threads) and the peak resident
# memory in MiB.
timed() {
    local tree=$1
    shift
    rm -rf "$work/run"
    cp -r "$work/$tree" "$work/run"
    sync
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null
    awk '{ printf "%s %.2f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$work/time"
}
declare -a conv base d2u floor
declare -A lconv lcp lrep
for ((round = 0; round < rounds; round++)); do
    # The order changes from round to round, so that none always runs on a
    # warmer or a busier machine.
    case $((round % 4)) in
        0) order="conv base d2u floor" ;;
        1) order="base d2u floor conv" ;;
        2) order="d2u floor conv base" ;;
        3) order="floor conv base d2u" ;;
    esac
    for what in $order; do
        case $what in
            conv) conv+=("$(timed scripts "$converter" -q --to linux -r "$work/run")") ;;
            base) base+=("$(timed scripts "$baseline" "$work/run")") ;;
            d2u) d2u+=("$(timed texts sh -c "find '$work/run' -type f -print0 | xargs -0 dos2unix -q")") ;;
            floor) floor+=("$(timed scripts "$floorer" -j 16 "$work/run")") ;;
        esac
    done
    for mib in "${large[@]}"; do
        copy="cp '$work/run/large.amx' '$work/run/copy.amx' && sync '$work/run/copy.amx'"
        # What any rewrite in place adds: the copy takes the original's
        # name, whose old contents are freed, and the folder is flushed.
        replace="$copy && mv '$work/run/copy.amx' '$work/run/large.amx' && sync '$work/run'"
        mkdir -p "$work/one"
        rm -f "$work/one/"*
        ln "$work/large$mib.amx" "$work/one/large.amx"
        if ((round % 2 == 0)); then
            lconv[$mib]+="$(timed one "$converter" -q "$work/run/large.amx");"
            lcp[$mib]+="$(timed one sh -c "$copy");"
            lrep[$mib]+="$(timed one sh -c "$replace");"
        else
            lrep[$mib]+="$(timed one sh -c "$replace");"
            lcp[$mib]+="$(timed one sh -c "$copy");"
            lconv[$mib]+="$(timed one "$converter" -q "$work/run/large.amx");"
        fi
    done
done

# Column `1` (wall), `2` (CPU) or `3` (peak MiB) of the measurements.
column() { local c=$1; shift; printf '%s\n' "$@" | awk -v c="$c" '{ print $c }'; }
stats() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f %.3f %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
median() { stats | cut -d' ' -f2; }
row() {
    local name=$1; shift
    read -r lo mid hi <<<"$(column 1 "$@" | stats)"
    read -r clo cmid chi <<<"$(column 2 "$@" | stats)"
    read -r _ mem _ <<<"$(column 3 "$@" | stats)"
    printf '%-40s %7s %7s %7s   %7s %7s %7s   %8s\n' "$name" "$lo" "$mid" "$hi" "$clo" "$cmid" "$chi" "$mem"
}
ratio() { awk -v a="$(column "$1" "${@:3:$2}" | median)" -v b="$(column "$1" "${@:$(($2 + 3))}" | median)" 'BEGIN { printf "%.3f", a / b }'; }

printf '%d files of %d bytes in %d folders, and one file each of %s MiB, %d rounds, in %s\n' \
    "$count" "$bytes" "$folders" "${large[*]}" "$rounds" "$work"
printf '%-40s %23s   %23s   %8s\n' "" "wall seconds" "CPU seconds" "peak MiB"
printf '%-40s %7s %7s %7s   %7s %7s %7s   %8s\n' "" min median max min median max median
row "amxconvert -q --to linux -r" "${conv[@]}"
row "durable floor (16 threads, syncfs)" "${floor[@]}"
row "serial safe copy" "${base[@]}"
row "dos2unix (temp file, rename, no flush)" "${d2u[@]}"
for mib in "${large[@]}"; do
    IFS=';' read -r -a lc <<<"${lconv[$mib]}"
    IFS=';' read -r -a lp <<<"${lcp[$mib]}"
    IFS=';' read -r -a lr <<<"${lrep[$mib]}"
    row "amxconvert, one file of $mib MiB" "${lc[@]}"
    row "cp and a flush of the copy, $mib MiB" "${lp[@]}"
    row "the same, renamed over the original" "${lr[@]}"
done
n=${#conv[@]}
printf 'batch against the durable floor:  wall %s, CPU %s\n' \
    "$(ratio 1 "$n" "${conv[@]}" "${floor[@]}")" "$(ratio 2 "$n" "${conv[@]}" "${floor[@]}")"
printf 'batch against the serial safe copy: wall %s\n' "$(ratio 1 "$n" "${conv[@]}" "${base[@]}")"
printf 'batch against dos2unix:           wall %s, CPU %s\n' \
    "$(ratio 1 "$n" "${conv[@]}" "${d2u[@]}")" "$(ratio 2 "$n" "${conv[@]}" "${d2u[@]}")"
for mib in "${large[@]}"; do
    IFS=';' read -r -a lc <<<"${lconv[$mib]}"
    IFS=';' read -r -a lp <<<"${lcp[$mib]}"
    IFS=';' read -r -a lr <<<"${lrep[$mib]}"
    printf '%s MiB against cp and a flush: wall %s (renamed over the original: %s), peak memory %s MiB\n' \
        "$mib" "$(ratio 1 "${#lc[@]}" "${lc[@]}" "${lp[@]}")" "$(ratio 1 "${#lc[@]}" "${lc[@]}" "${lr[@]}")" \
        "$(column 3 "${lc[@]}" | median)"
done

# System calls per file, counted once on a fresh copy by strace (which
# slows the run, so it is not timed): every call of every thread, the
# program's start and the walk included.
rm -rf "$work/run"
cp -r "$work/scripts" "$work/run"
strace -f -c -o "$work/calls" "$converter" -q --to linux -r "$work/run" >/dev/null
calls=$(awk '$NF == "total" { print $(NF - 2) }' "$work/calls")
awk -v c="$calls" -v n="$count" 'BEGIN { printf "system calls per file in the batch: %.1f (%d in all)\n", c / n, c }'
