#!/usr/bin/env bash
# Builds the page: the engine compiled to WebAssembly with Debian's
# emscripten, and the page's own files, into build-web/site/ (a static site:
# copy it to any static host, or try it with scripts/serve-web.sh). zlib and
# liblzma for WebAssembly come from scripts/setup-web.sh; nothing is
# downloaded here.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
"$top/scripts/setup-web.sh"
# Debian's emscripten finds its optimizer's acorn only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
deps="$top/.deps/wasm"
out="$top/build-web"
site="$out/site"
mkdir -p "$out/obj" "$site"
version=$(sed -n 's/^project(Sorvane VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)

# The engine's in-memory repair and its file layer (over the module's own
# file system), and the window's start-up lines. Nothing of the work pool,
# the runner or the folder search: the worker pool and the search live in
# the page. ui/session.cpp names them, but the linker drops what the glue
# does not reach, and fails (ERROR_ON_UNDEFINED_SYMBOLS) should it ever
# reach them.
sources=(
  engine/adler32.cpp engine/field_codec.cpp engine/shape_repair.cpp engine/shape_walk.cpp
  engine/compression_common.cpp engine/compression_zlib.cpp engine/compression_lzma.cpp engine/movie_repair.cpp
  engine/zlib_pipeline.cpp engine/swf_file.cpp engine/file_io_common.cpp engine/file_io_posix.cpp ui/session.cpp
  web/glue.cpp
)
flags=(-std=c++20 -O2 -fexceptions -I"$top" -I"$deps/include" -DSORVANE_VERSION="\"$version\"")
objects=()
pids=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "$src" | tr '/' '_').o"
  objects+=("$obj")
  if [[ ! -f "$obj" || "$src" -nt "$obj" || -n "$(find engine ui/session.h -name '*.h' -newer "$obj" | head -n1)" ]]; then
    em++ "${flags[@]}" -c "$src" -o "$obj" &
    pids+=($!)
  fi
done
for pid in "${pids[@]}"; do wait "$pid"; done

# The module grows as a movie needs it, up to what a 32-bit WebAssembly
# memory can address; a movie beyond it gets the too-large line.
link=(
  -O2 -fexceptions
  -sMODULARIZE=1 -sEXPORT_NAME=createSorvane -sENVIRONMENT=web,worker,node
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB -sINITIAL_MEMORY=16MB
  -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS,ccall
  -sEXPORTED_FUNCTIONS=_sorvane_startup,_sorvane_count_line,_sorvane_done_line,_sorvane_fix,_sorvane_fail,_sorvane_failure_line,_sorvane_renamed_line,_malloc,_free
  "$deps/lib/liblzma.a" "$deps/lib/libz.a"
)
em++ "${objects[@]}" "${link[@]}" -o "$site/sorvane.js"
# The same module in one file, for runs under node (whose fetch cannot load
# the separate .wasm by its path).
em++ "${objects[@]}" "${link[@]}" -sSINGLE_FILE=1 -o "$out/sorvane-node.js"
# And once more with a memory of 64 MiB, for the test of a movie the
# module's memory cannot hold.
em++ "${objects[@]}" "${link[@]}" -sSINGLE_FILE=1 -sMAXIMUM_MEMORY=64MB -o "$out/sorvane-node-64m.js"

cp web/index.html web/page.js web/worker.js web/zip.js web/crc32.js web/sw.js web/manifest.webmanifest web/page.css "$site/"
cp packaging/icons/sorvane-256.png packaging/icons/sorvane-48.png packaging/icons/sorvane-32.png "$site/"
# The service worker keeps every file of this build; its cache is named by
# their contents, so a new build replaces the old cache.
stamp=$(cd "$site" && cat index.html page.js worker.js zip.js crc32.js page.css manifest.webmanifest sorvane.js sorvane.wasm | sha256sum | cut -c1-16)
sed -i "s/@CACHE@/sorvane-$stamp/" "$site/sw.js"
echo "build-web: the site is in build-web/site"
