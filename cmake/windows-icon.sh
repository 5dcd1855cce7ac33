#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the Windows icon (.ico) of the programs and of the installer from the
# desktop's SVG icon, at the sizes Windows draws (menus and title bars,
# taskbar, Explorer's views up to its largest):
#
#   cmake/windows-icon.sh RSVG_CONVERT SVG ICO
#
# Each size is a PNG image inside the .ico, as Windows Vista and later read
# them: a 6-byte header, a 16-byte entry per image, then the images.
set -eu
rsvg=$1
svg=$2
ico=$3
sizes="16 20 24 32 40 48 64 256"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Little-endian integers, as bytes.
bytes() {
    format=""
    for byte in "$@"; do
        format="$format$(printf '\\%03o' "$byte")"
    done
    # shellcheck disable=SC2059 # the format is the bytes, as octal escapes
    printf "$format"
}
u16() { bytes $(($1 & 255)) $(($1 >> 8 & 255)); }
u32() { bytes $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

count=0
for size in $sizes; do
    "$rsvg" --width "$size" --height "$size" --format png --output "$work/$size.png" "$svg"
    count=$((count + 1))
done
{
    u16 0 && u16 1 && u16 "$count"
    offset=$((6 + 16 * count))
    for size in $sizes; do
        length=$(wc -c <"$work/$size.png")
        # 256 is written as 0: the byte holds no more.
        bytes $((size & 255)) $((size & 255)) 0 0
        u16 1 && u16 32 && u32 "$length" && u32 "$offset"
        offset=$((offset + length))
    done
    for size in $sizes; do
        cat "$work/$size.png"
    done
} >"$work/icon.ico"
mv "$work/icon.ico" "$ico"
