#!/usr/bin/env bash
# Cross-compiles sorvane.exe and sorvane-cli.exe for 64-bit Windows with
# mingw-w64, statically linked: scripts/build-windows.sh [BUILD_DIR]
# The executables land in BUILD_DIR/ui/win32/sorvane.exe and
# BUILD_DIR/cli/sorvane-cli.exe (BUILD_DIR defaults to build-windows).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$top/build-windows}"
shift $(( $# > 0 ? 1 : 0 ))
"$top/scripts/setup.sh" --windows
cmake -S "$top" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
echo "built $dir/ui/win32/sorvane.exe and $dir/cli/sorvane-cli.exe"
