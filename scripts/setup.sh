#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and
# only when one of them is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config dpkg-dev file
    qt6-base-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
    libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth
    fonts-dejavu-core
    desktop-file-utils librsvg2-bin
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
