#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that the Windows zip's folder is a program a user can start: it
# installs the build as the zip holds it into a temporary folder, and fails
# when a file the window needs is missing, when a program or DLL there
# imports a DLL that is neither beside it nor part of Windows (a DLL that
# Wine provides, or an API set, api-ms-win-*, which the system's loader
# resolves), when a DLL beside the programs is not imported by any, or
# when a link of the documents it carries leads nowhere in it.
#
#   cmake/check-windows-zip.sh BUILD_DIR OBJDUMP
set -eu
build=$1
objdump=$2
windows=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cmake --install "$build" --prefix "$folder" >/dev/null

status=0
for file in amxconverter.exe amxconvert.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll translations/qtbase_de.qm \
    README.md docs/windows.md docs/design.md LICENSE licenses/Qt/LGPL-3.0-only.txt; do
    if [ ! -f "$folder/$file" ]; then
        echo "missing: $file"
        status=1
    fi
done

if ! python3 "$(dirname "$0")/../scripts/check-docs.py" "$folder" >/dev/null; then
    echo "a document in the zip links to what the zip does not hold (above)"
    status=1
fi

imports() {
    "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:upper:]' '[:lower:]'
}
beside=$(find "$folder" -maxdepth 1 -name '*.dll' -printf '%f\n' | tr '[:upper:]' '[:lower:]')
imported=""
for binary in "$folder"/*.exe "$folder"/*.dll "$folder"/*/*.dll; do
    [ -f "$binary" ] || continue
    for dll in $(imports "$binary"); do
        imported="$imported $dll"
        case "$dll" in
            api-ms-win-*) continue ;;
        esac
        if ! printf '%s\n' "$beside" | grep -qx "$dll" && [ ! -f "$windows/$dll" ]; then
            echo "${binary#"$folder"/} needs $dll, which is neither in the zip nor part of Windows"
            status=1
        fi
    done
done
for dll in $beside; do
    case " $imported " in
        *" $dll "*) ;;
        *)
            echo "$dll is in the zip, but nothing there loads it"
            status=1
            ;;
    esac
done
exit $status
