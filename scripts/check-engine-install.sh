#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the engine's component of a build into a scratch prefix, then
# builds a small outside program against it twice, through its CMake package
# and through pkg-config, and runs both on an AMX file: each must detect it
# and convert it.
#
#   scripts/check-engine-install.sh BUILD_DIR WINDOWS_LAYOUT_AMX_FILE
set -euo pipefail
build=$(cd "$1" && pwd)
sample=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --component engine --prefix "$scratch/prefix" >/dev/null
for file in include/amxengine.h; do
    [ -s "$scratch/prefix/$file" ] || { echo "missing $file" >&2; exit 1; }
done
# Nothing of the programs comes with the engine.
if [ -e "$scratch/prefix/bin" ]; then
    echo "the engine's component installs programs too" >&2
    exit 1
fi

mkdir -p "$scratch/outside"
cat >"$scratch/outside/main.cpp" <<'CPP'
#include <amxengine.h>
#include <cstdio>
int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int layout = DetectAmxFormat(argv[1]);
    AmxConversion request;
    request.inPath = argv[1];
    request.outPath = argv[2];
    AmxConversionResult result;
    const int code = AmxConvert(request, &result, nullptr);
    std::printf("%d %d %d\n", layout, code, result.targetLayout);
    return code;
}
CPP
cat >"$scratch/outside/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(outside LANGUAGES CXX)
find_package(amxengine 1 REQUIRED)
add_executable(outside main.cpp)
target_link_libraries(outside PRIVATE amxengine::amxengine)
CMAKE

expected="1 0 2"
cmake -S "$scratch/outside" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
got=$("$scratch/with-cmake/outside" "$sample" "$scratch/a.amx")
[ "$got" = "$expected" ] || { echo "through find_package: got '$got', expected '$expected'" >&2; exit 1; }

libdir=$(dirname "$(find "$scratch/prefix" -name amxengine.pc)")
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs amxengine)
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -o "$scratch/with-pkg-config" "$scratch/outside/main.cpp" $flags
got=$("$scratch/with-pkg-config" "$sample" "$scratch/b.amx")
[ "$got" = "$expected" ] || { echo "through pkg-config: got '$got', expected '$expected'" >&2; exit 1; }
cmp "$scratch/a.amx" "$scratch/b.amx"
echo "an outside program builds against the installed engine with find_package and pkg-config"
