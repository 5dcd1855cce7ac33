#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds Qt for 64-bit Windows with MinGW-w64 from Debian's own qt6-base
# source, of the same version as the installed Qt, whose tools (moc, rcc,
# uic) it uses; the window's Windows build links against it. Qt's own
# translations (qtbase_*.qm, the same files on every system) are copied from
# the installed qt6-translations-l10n: the archive lists the source package
# qt6-translations, but does not serve its files.
#
#   scripts/windows-qt.sh          builds it, unless the cache has it already
#   scripts/windows-qt.sh prefix   prints the folder it is (or would be) in
#
# The result goes to ${XDG_CACHE_HOME:-~/.cache}/amxconverter/, in a folder
# named after the source's version and a hash of everything that shapes the
# build (the options below, the compiler), so that a change of either builds
# anew beside the old one. It is built in a temporary folder there and
# renamed into place once installed: a failed or interrupted build leaves no
# half Qt behind. The source comes through a private apt configuration (its
# own source list, package lists and cache, in that temporary folder), with
# the system's apt configuration left as it is.
set -euo pipefail
action=${1:-build}

version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
translations=$(dpkg-query -W -f='${source:Version}' qt6-translations-l10n)
upstream=${version%%+*}
upstream=${upstream%%-*}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/amxconverter

# Only what the window and its tests use: Core, Gui, Widgets and Test, the
# windows platform plugin and the style plugin. Debian's source is stripped
# of the Wintab headers, so tablet events are left out; accessibility goes
# through UI Automation, which needs nothing from that source.
options=(
    -xplatform win32-g++ -shared -release
    -qt-host-path /usr
    -nomake examples -nomake tests -nomake benchmarks
    -no-opengl -no-dbus -no-icu -no-libjpeg
    -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-xml
    -no-feature-concurrent -no-feature-tabletevent -no-feature-vulkan
    -qt-zlib -qt-pcre -qt-libpng -qt-harfbuzz -qt-freetype
)
toolchain='set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)'
compiler=$(x86_64-w64-mingw32-g++-posix --version | head -n 1)
key=$(printf '%s\n' "$version" "$translations" "${options[*]}" "$toolchain" "$compiler" | sha256sum | cut -c 1-12)
prefix=$cache/qt-$upstream-mingw-$key

if [ "$action" = prefix ]; then
    echo "$prefix"
    exit 0
elif [ "$action" != build ]; then
    echo "usage: scripts/windows-qt.sh [build|prefix]" >&2
    exit 2
fi

if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    echo "Qt $upstream for Windows: $prefix (built before)"
    exit 0
fi

started=$(date +%s)
elapsed() {
    local seconds=$(($(date +%s) - started))
    printf '%dm%02ds' $((seconds / 60)) $((seconds % 60))
}
jobs=${JOBS:-$(nproc)}
mkdir -p "$cache"
work=$(mktemp -d "$cache/.qt-build.XXXXXX")
log=$cache/qt-$upstream-mingw-$key.log
finish() {
    local status=$?
    rm -rf "$work"
    if [ $status -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "Qt for Windows: failed after $(elapsed); the whole log is $log" >&2
    fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
: >"$log"
echo "Qt $upstream for Windows: not in $cache yet, building it ($jobs jobs; about 40 CPU-minutes; log in $log)"

# The deb-src entries of the archive that the installed Qt came from.
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
archives() {
    apt-cache madison "$1" |
        awk -F' *[|] *' -v version="$2" '$2 == version { split($3, a, " "); split(a[2], s, "/"); print "deb-src " a[1] " " s[1] " " s[2] }'
}
archives qt6-base-dev "$version" | sort -u >"$work/apt/sources.list"
if [ ! -s "$work/apt/sources.list" ]; then
    # Package lists removed since the packages were installed (as container
    # images do) name no archive: fetched again, they do.
    echo "  [$(elapsed)] the package lists name no archive of qt6-base-dev $version: updating them"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -q >>"$log" 2>&1
    archives qt6-base-dev "$version" | sort -u >"$work/apt/sources.list"
fi
if [ ! -s "$work/apt/sources.list" ]; then
    echo "Qt for Windows: no archive in the apt sources offers qt6-base-dev $version" >&2
    exit 1
fi
apt=(
    -o Dir::Etc::SourceList="$work/apt/sources.list"
    -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
    -o Dir::State::Lists="$work/apt/lists"
    -o Dir::Cache="$work/apt/cache"
)
# apt's download user cannot enter a folder in root's home.
if [ "$(id -u)" -eq 0 ]; then
    apt+=(-o APT::Sandbox::User=root)
fi
echo "  [$(elapsed)] fetching the source of qt6-base $version from $(cut -d ' ' -f 2 "$work/apt/sources.list" | sort -u | tr '\n' ' ')"
apt-get "${apt[@]}" update -q >>"$log" 2>&1
(cd "$work" && apt-get "${apt[@]}" source -q --only-source "qt6-base=$version") >>"$log" 2>&1
source=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name "qt6-base-*" | head -n 1)

echo "  [$(elapsed)] configuring for x86_64-w64-mingw32"
printf '%s\n' "$toolchain" >"$work/mingw-w64.cmake"
mkdir "$work/build"
(cd "$work/build" && "$source/configure" -prefix "$prefix" -cmake-generator Ninja "${options[@]}" -- \
    -DCMAKE_TOOLCHAIN_FILE="$work/mingw-w64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake") >>"$log" 2>&1
echo "  [$(elapsed)] building"
cmake --build "$work/build" --parallel "$jobs" >>"$log" 2>&1
echo "  [$(elapsed)] installing"
DESTDIR="$work/stage" cmake --install "$work/build" --strip >>"$log" 2>&1
mkdir -p "$work/stage$prefix/translations" "$work/stage$prefix/lib/fonts"
cp /usr/share/qt6/translations/qtbase_*.qm "$work/stage$prefix/translations/"
# Qt's offscreen platform, which the tests use, has no fontconfig on
# Windows: it reads the fonts in lib/fonts and takes the first family for
# any name. DejaVu Sans alone there is the font that the Linux tests get.
cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
    "$work/stage$prefix/lib/fonts/"
# The texts of the licenses that Qt and the libraries built into it are
# under, for whatever ships its DLLs.
cp -R "$source/LICENSES" "$work/stage$prefix/licenses"
# Another build of the same Qt (from another clone) may have finished first.
mv -T "$work/stage$prefix" "$prefix" 2>/dev/null || [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]
echo "Qt $upstream for Windows: built in $(elapsed), in $prefix ($(du -sh "$prefix" | cut -f 1))"
