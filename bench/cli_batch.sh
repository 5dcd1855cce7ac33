#!/usr/bin/env bash
# Times `amxconvert -q -r` on a folder of small scripts against the least
# work any safe in-place rewrite must do on a copy of the same folder, in the
# same run, and prints both times and their ratio.
#
#   bench/cli_batch.sh [BUILD_DIR] [FILES] [BYTES]
#
# The folder is made under $TMPDIR (default /tmp): put it on the file system
# whose speed matters to you.
set -euo pipefail
build=${1:-build/release}
count=${2:-10000}
bytes=${3:-2048}
converter="$build/cli/amxconvert"
baseline="$build/bench/safecopy_tree"
[ -x "$converter" ] && [ -x "$baseline" ] || {
    echo "build first: cmake --preset release && cmake --build --preset release" >&2
    exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/amxbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A Windows version-4 header (56 bytes) followed by a body, as one script:
# size, magic E0 F1, versions 4 and 4, flags, defsize, cod, dat, hea, stp,
# cip, then four (count 1, offset 56) descriptors.
{
    printf '\x00\x08\x00\x00\xe0\xf1\x04\x04\x00\x00\x08\x00'
    for _ in 1 2 3 4; do printf '\x38\x00\x00\x00'; done
    printf '\x00\x00\x00\x00'
    for _ in 1 2 3 4; do printf '\x01\x00\x38\x00\x00\x00'; done
    head -c $((bytes - 56)) /dev/urandom
} > "$work/template.amx"
mkdir -p "$work/converted" "$work/baseline"
for ((i = 0; i < count; i++)); do
    d=$((i / 1000))
    [ -d "$work/converted/$d" ] || mkdir "$work/converted/$d" "$work/baseline/$d"
    cp "$work/template.amx" "$work/converted/$d/script$i.amx"
done
cp -r "$work/converted/." "$work/baseline/"
sync

now() { date +%s.%N; }
# Alternate the two, so that neither always runs on a warmer machine.
conv_total=0 base_total=0
for round in 1 2; do
    t0=$(now); "$baseline" "$work/baseline"; t1=$(now)
    "$converter" -q -r "$work/converted"; t2=$(now)
    base_total=$(awk "BEGIN { print $base_total + $t1 - $t0 }")
    conv_total=$(awk "BEGIN { print $conv_total + $t2 - $t1 }")
done
printf 'files: %d of %d bytes, 2 rounds each, in %s\n' "$count" "$bytes" "$work"
printf 'baseline (read, temp copy, fsync, rename): %.3f s\n' "$base_total"
printf 'amxconvert -q -r:                          %.3f s\n' "$conv_total"
awk "BEGIN { printf \"ratio: %.3f\\n\", $conv_total / $base_total }"
