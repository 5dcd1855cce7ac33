#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages that are missing, and nothing else:
#
#   scripts/setup.sh run    what building, running and packaging the window and amxconvert need
#   scripts/setup.sh test   that, every tool the test command runs, and Qt for Windows
#                           built from Debian's source (scripts/windows-qt.sh; the default)
#   scripts/setup.sh bench  that, and the peer that bench/cli_batch.sh measures against
set -euo pipefail
purpose=${1:-test}

# Compilers, CMake and Qt: the window and the command line.
packages=(
    build-essential cmake
    qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libgl-dev
    fonts-dejavu-core
    qt6-translations-l10n  # Qt's own German: the boxes' buttons and the file dialogs
    dpkg-dev file  # cpack -G DEB: dpkg-shlibdeps and file
    pkg-config liburing-dev  # a batch of amxconvert flushes its files through io_uring
    libacl1-dev libattr1-dev  # a replaced file's ACL and extended attributes go to the new file
)
case "$purpose" in
    run) ;;
    test | bench)
        packages+=(
            libgtest-dev libbenchmark-dev  # unit tests, and the benchmarks they compile
            clang-format                   # scripts/format.sh
            clang-tidy                     # scripts/tidy.sh
            clang libclang-rt-14-dev       # the libFuzzer run
            desktop-file-utils             # desktop-file-validate on the desktop entry
            shared-mime-info xdg-utils libfile-mimeinfo-perl  # data/check-mime.sh: the AMX type as xdg-mime sees it
            lintian                        # scripts/check-install.sh: lintian on the package
            appstream                      # scripts/check-install.sh: appstreamcli validate on the metainfo
            bash-completion                # data/check-completion.sh: the helpers the completion uses
            e2fsprogs mount                # the crash tests' power cuts: mkfs.ext4, e2fsck, loop mounts
            g++-mingw-w64-x86-64-posix wine64 googletest  # the windows preset: cross build, GoogleTest's sources, its tests under Wine
            librsvg2-bin                   # the windows preset: the programs' icon, made from the SVG one
            nsis                           # the windows preset: makensis builds the installer
            dosfstools fusefat exfatprogs exfat-fuse  # FAT and exFAT images mounted through FUSE in the command line's tests
            python3-fusepy fuse3           # the window's tests: a slow server's folder, a FUSE pass-through that waits
            python3                        # scripts/check-docs.py: the documents' links
            ninja-build                    # scripts/windows-qt.sh: Qt's build
        )
        if [ "$purpose" = bench ]; then
            packages+=(dos2unix strace time)
        fi
        ;;
    *)
        echo "usage: scripts/setup.sh [run|test|bench]" >&2
        exit 2
        ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        sudo="sudo"
    fi
    $sudo apt-get update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The windows preset builds the window against Qt for Windows, which Debian
# has only as source; it is built once and kept outside the clone.
if [ "$purpose" = test ]; then
    bash "$(dirname "$0")/windows-qt.sh"
fi
