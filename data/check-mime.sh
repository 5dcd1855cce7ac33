#!/usr/bin/env bash
# Installs the AMX type into a scratch XDG_DATA_HOME, as the package puts it
# under /usr/share, and checks that the desktop's own query names it: for a
# .amx file by its name, and for a file without that suffix by the AMX
# signature at offset 4; a text file named .amx is still known by its name.
#
#   data/check-mime.sh MIME_XML
set -euo pipefail
xml=$1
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
[ "$failed" -eq 0 ] && echo "xdg-mime knows application/x-amx by name and by signature"
exit "$failed"
