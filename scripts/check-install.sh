#!/usr/bin/env bash
# Installs a build into a scratch prefix and builds its Debian package, then
# checks that both hold the programs, the manual page, the desktop entry and
# the icons, and that the package depends on Debian's Qt 6 libraries.
#
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expected=(
    usr/bin/amxconverter
    usr/bin/amxconvert
    usr/share/man/man1/amxconvert.1
    usr/share/applications/amxconverter.desktop
    usr/share/icons/hicolor/scalable/apps/amxconverter.svg
    usr/share/icons/hicolor/48x48/apps/amxconverter.png
)
check_tree() {
    local root=$1 what=$2 missing=0
    for file in "${expected[@]}"; do
        if [ ! -s "$root/$file" ]; then
            echo "$what: missing $file" >&2
            missing=1
        fi
    done
    for program in usr/bin/amxconverter usr/bin/amxconvert; do
        [ -x "$root/$program" ] || { echo "$what: $program is not executable" >&2; missing=1; }
    done
    return $missing
}

DESTDIR="$scratch/installed" cmake --install "$build" --prefix /usr >/dev/null
check_tree "$scratch/installed" "cmake --install"
"$scratch/installed/usr/bin/amxconvert" --version >/dev/null

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/*.deb)
dpkg -x "$deb" "$scratch/unpacked"
check_tree "$scratch/unpacked" "$(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6gui6 libqt6core6; do
    if ! grep -q "$library" <<<"$depends"; then
        echo "$(basename "$deb"): Depends lacks $library: $depends" >&2
        exit 1
    fi
done
echo "installed tree and $(basename "$deb") are complete; Depends: $depends"
