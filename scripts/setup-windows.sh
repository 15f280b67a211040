#!/usr/bin/env bash
# Builds liblzma for 64-bit Windows into .deps/mingw-w64, from Debian's own
# source package of xz-utils (Debian ships no liblzma for mingw-w64), so that
# the Windows build reads "ZWS" movies as the Linux build does. Needs the
# packages that scripts/setup.sh --test installs. Does nothing when the
# library is already there.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$top/.deps/mingw-w64"
[[ -f "$prefix/lib/liblzma.a" && -f "$prefix/include/lzma.h" ]] && exit 0

. "$top/scripts/debian-sources.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
unpack_debian_sources xz-utils
src=$(find "$work" -maxdepth 1 -type d -name 'xz-utils-*' | head -n1)
[[ -n "$src" ]] || { echo "setup: could not unpack xz-utils" >&2; exit 1; }

echo "setup: building liblzma for Windows from $(basename "$src")"
if ! { cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF &&
       cmake --build "$work/build" --target liblzma --parallel "$(nproc)"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
mkdir -p "$prefix/lib" "$prefix/include"
cp "$work/build/liblzma.a" "$prefix/lib/"
cp -r "$src/src/liblzma/api/lzma.h" "$src/src/liblzma/api/lzma" "$prefix/include/"
echo "setup: liblzma for Windows is in .deps/mingw-w64"
