#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the AMX type and the desktop entry into a scratch XDG_DATA_HOME,
# as the package puts them under /usr/share, and checks that the desktop's
# own queries know them: the type of a .amx file by its name, and of a file
# without that suffix by the AMX signature at offset 4; and the converter as
# the application that opens the type.
#
#   data/check-mime.sh MIME_XML DESKTOP_ENTRY
set -euo pipefail
xml=$1
entry=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/data/mime/packages"
cp "$xml" "$scratch/data/mime/packages/amxconverter.xml"
XDG_DATA_HOME="$scratch/data" update-mime-database "$scratch/data/mime"

# A Windows version 4 header: size, the signature E0 F1, versions 4 and 4.
printf '\x38\x00\x00\x00\xe0\xf1\x04\x04' >"$scratch/plugin.amx"
head -c 48 /dev/zero >>"$scratch/plugin.amx"
cp "$scratch/plugin.amx" "$scratch/compiled-script"
printf 'not a script\n' >"$scratch/notes.txt"

failed=0
expect() {
    local file=$1 type=$2 found
    found=$(XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP= \
        xdg-mime query filetype "$file")
    if [ "$found" != "$type" ]; then
        echo "xdg-mime query filetype $(basename "$file"): $found, not $type" >&2
        failed=1
    fi
}
expect "$scratch/plugin.amx" application/x-amx
expect "$scratch/compiled-script" application/x-amx
expect "$scratch/notes.txt" text/plain

mkdir -p "$scratch/data/applications"
cp "$entry" "$scratch/data/applications/amxconverter.desktop"
update-desktop-database "$scratch/data/applications"
opener=$(XDG_DATA_HOME="$scratch/data" XDG_DATA_DIRS=/usr/share XDG_CURRENT_DESKTOP= \
    XDG_CONFIG_HOME="$scratch/config" xdg-mime query default application/x-amx)
if [ "$opener" != amxconverter.desktop ]; then
    echo "xdg-mime query default application/x-amx: \"$opener\", not amxconverter.desktop" >&2
    failed=1
fi
[ "$failed" -eq 0 ] && echo "xdg-mime knows application/x-amx by name and by signature, opened by amxconverter.desktop"
exit "$failed"
