#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds the release configuration and starts the
# converter window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run
cmake --preset release
cmake --build --preset release -j "${JOBS:-$(nproc)}"
exec ./build/release/app/amxconverter
