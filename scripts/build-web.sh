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
out="$top/build-web"
site="$out/site"
mkdir -p "$site"

# The engine's layers and the glue, from the same CMake targets as the
# native build (web/CMakeLists.txt). Nothing of the work pool, the runner or
# the folder search is linked: the worker pool and the search live in the
# page, and the linker fails (ERROR_ON_UNDEFINED_SYMBOLS) should the glue
# ever reach them.
emcmake cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" --parallel "$(nproc)"

cp web/index.html web/texts.js web/page.js web/worker.js web/zip.js web/crc32.js web/sw.js web/manifest.webmanifest web/page.css "$site/"
cp packaging/icons/sorvane-256.png packaging/icons/sorvane-48.png packaging/icons/sorvane-32.png "$site/"
# The service worker keeps every file of this build; its cache is named by
# their contents, so a new build replaces the old cache.
stamp=$(cd "$site" && cat index.html texts.js page.js worker.js zip.js crc32.js page.css manifest.webmanifest sorvane.js sorvane.wasm | sha256sum | cut -c1-16)
sed -i "s/@CACHE@/sorvane-$stamp/" "$site/sw.js"
echo "build-web: the site is in build-web/site"
