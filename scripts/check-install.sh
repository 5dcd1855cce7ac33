#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a build into a scratch prefix and builds its Debian package, then
# checks that both hold the programs, their compressed manual pages, the
# desktop entry (opening AMX files), the icons, the AMX type for
# shared-mime-info with its icon, the copyright file, the changelog, the AppStream
# metainfo and the bash completion; that the package depends on Debian's
# Qt 6 libraries; that its changelog starts with its version; that
# appstreamcli accepts the metainfo; and that lintian reports no error and no
# warning on it (skipped, saying so, where lintian is not installed).
#
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

expected=(
    usr/bin/amxconverter
    usr/bin/amxconvert
    usr/share/man/man1/amxconvert.1.gz
    usr/share/man/man1/amxconverter.1.gz
    usr/share/applications/amxconverter.desktop
    usr/share/icons/hicolor/scalable/apps/amxconverter.svg
    usr/share/icons/hicolor/48x48/apps/amxconverter.png
    usr/share/mime/packages/amxconverter.xml
    usr/share/icons/hicolor/scalable/mimetypes/application-x-amx.svg
    usr/share/icons/hicolor/48x48/mimetypes/application-x-amx.png
    usr/share/doc/amxconverter/copyright
    usr/share/doc/amxconverter/changelog.gz
    usr/share/metainfo/amxconverter.metainfo.xml
    usr/share/bash-completion/completions/amxconvert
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
    # Manual pages only compressed, and every one a valid gzip file.
    local pages
    pages=$(cd "$root" && find usr/share/man -type f | sort | paste -sd ' ')
    if [ "$pages" != "usr/share/man/man1/amxconvert.1.gz usr/share/man/man1/amxconverter.1.gz" ]; then
        echo "$what: the manual pages are: $pages" >&2
        missing=1
    fi
    for page in "$root"/usr/share/man/man1/*.gz; do
        gzip -t "$page" || { echo "$what: $page is not gzip" >&2; missing=1; }
    done
    # A file manager opens AMX files with the program, which is given the file.
    local entry=$root/usr/share/applications/amxconverter.desktop
    # Several files chosen together open in one window.
    if ! grep -qx 'MimeType=application/x-amx;' "$entry" || ! grep -qx 'Exec=amxconverter %F' "$entry"; then
        echo "$what: the desktop entry does not open application/x-amx files with amxconverter %F" >&2
        missing=1
    fi
    # A compiled script is not a program: its generic icon must not say so.
    local type=$root/usr/share/mime/packages/amxconverter.xml
    if grep -q 'generic-icon name="application-x-executable"' "$type" ||
        ! grep -q 'generic-icon name=' "$type"; then
        echo "$what: the AMX type's generic icon is missing or says it is a program" >&2
        missing=1
    fi
    return $missing
}

DESTDIR="$scratch/installed" cmake --install "$build" --prefix /usr >/dev/null
check_tree "$scratch/installed" "cmake --install"
"$scratch/installed/usr/bin/amxconvert" --version >/dev/null
# The window's program answers --help and --version in the terminal, without
# a display, and points to amxconvert for folders.
for option in --help --version; do
    if ! out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= \
        "$scratch/installed/usr/bin/amxconverter" "$option" 2>&1) ||
        ! grep -q amxconvert <<<"$out"; then
        echo "amxconverter $option did not print to the terminal and exit 0: $out" >&2
        exit 1
    fi
done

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

# The changelog's first entry is the package's version, as Debian's format has it.
version=$(dpkg-deb -f "$deb" Version)
first=$(gzip -dc "$scratch/unpacked/usr/share/doc/amxconverter/changelog.gz" | head -n 1)
if [ "$first" != "amxconverter ($version) unstable; urgency=medium" ]; then
    echo "$(basename "$deb"): changelog.gz starts with \"$first\", not version $version" >&2
    exit 1
fi
if ! head -n 1 "$scratch/unpacked/usr/share/doc/amxconverter/copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        ! grep -qx 'License: Expat' "$scratch/unpacked/usr/share/doc/amxconverter/copyright"; then
    echo "$(basename "$deb"): copyright is not in the machine-readable format naming Expat (MIT)" >&2
    exit 1
fi

metainfo=$scratch/unpacked/usr/share/metainfo/amxconverter.metainfo.xml
release=$(grep -m 1 -o '<release version="[^"]*"' "$metainfo")
if [ "$release" != "<release version=\"$version\"" ]; then
    echo "amxconverter.metainfo.xml: its newest release is $release, not $version" >&2
    exit 1
fi
if ! command -v appstreamcli >/dev/null; then
    echo "appstreamcli is missing (Debian's appstream package; scripts/setup.sh test installs it)" >&2
    exit 1
fi
appstreamcli validate --no-net "$metainfo"

if command -v lintian >/dev/null; then
    # --no-cfg: no user's configuration hides a tag; --allow-root: the tests run as root on CI.
    lintian --no-cfg --allow-root --fail-on error,warning "$deb"
    echo "lintian: no error and no warning on $(basename "$deb")"
else
    echo "SKIPPED the lintian check of $(basename "$deb"): lintian is not installed (scripts/setup.sh test installs it)"
fi
echo "installed tree and $(basename "$deb") are complete; Depends: $depends"
