#!/usr/bin/env bash
# Builds zlib and liblzma for WebAssembly into .deps/wasm, from Debian's own
# source packages (Debian ships neither for emscripten), so that the page
# reads "CWS" and "ZWS" movies as the batch command does. Needs the packages
# that scripts/setup.sh --web installs. Does nothing when both libraries are
# already there.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$top/.deps/wasm"
[[ -f "$prefix/lib/libz.a" && -f "$prefix/lib/liblzma.a" && -f "$prefix/include/lzma.h" ]] && exit 0
# Debian's emscripten finds its optimizer's acorn only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs

. "$top/scripts/debian-sources.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
unpack_debian_sources zlib xz-utils
zsrc=$(find "$work" -maxdepth 1 -type d -name 'zlib-*' | head -n1)
xsrc=$(find "$work" -maxdepth 1 -type d -name 'xz-utils-*' | head -n1)
[[ -n "$zsrc" && -n "$xsrc" ]] || { echo "setup: could not unpack zlib and xz-utils" >&2; exit 1; }

mkdir -p "$prefix/lib" "$prefix/include"
echo "setup: building zlib for WebAssembly from $(basename "$zsrc")"
# zlib's library is its C files around the top of the tree; its own build
# scripts probe the host in ways emscripten does not answer.
zlib_sources=(adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil)
(
  cd "$zsrc"
  for f in "${zlib_sources[@]}"; do emcc -O2 -c "$f.c" -o "$work/$f.o"; done
  emar rcs "$prefix/lib/libz.a" "$work"/*.o
) >"$work/zlib.log" 2>&1 || { cat "$work/zlib.log" >&2; exit 1; }
cp "$zsrc/zlib.h" "$zsrc/zconf.h" "$prefix/include/"

echo "setup: building liblzma for WebAssembly from $(basename "$xsrc")"
if ! { emcmake cmake -S "$xsrc" -B "$work/xz" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
         -DENABLE_THREADS=OFF \
         -DCMAKE_C_BYTE_ORDER=LITTLE_ENDIAN &&
       cmake --build "$work/xz" --target liblzma --parallel 6; } >"$work/xz.log" 2>&1; then
  grep -B2 -A8 "CMake Error" "$work/xz.log" >&2 || cat "$work/xz.log" >&2
  exit 1
fi
cp "$work/xz/liblzma.a" "$prefix/lib/"
cp -r "$xsrc/src/liblzma/api/lzma.h" "$xsrc/src/liblzma/api/lzma" "$prefix/include/"
echo "setup: zlib and liblzma for WebAssembly are in .deps/wasm"
