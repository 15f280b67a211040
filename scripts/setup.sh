#!/usr/bin/env bash
# Installs the Debian packages Sorvane needs. Safe to run again: it installs
# only what is missing.
#
#   scripts/setup.sh            what building and running the tool needs
#   scripts/setup.sh --windows  also the cross compiler for the Windows build,
#                               and liblzma built for Windows (scripts/setup-windows.sh)
#   scripts/setup.sh --web      also what the page needs (scripts/build-web.sh):
#                               emscripten, node and npm, zlib and liblzma built
#                               for WebAssembly (scripts/setup-web.sh), and chromium
#                               and unzip for its tests
#   scripts/setup.sh --package  what scripts/package.sh needs: the Windows build,
#                               the page, CPack's Debian tools and NSIS
#   scripts/setup.sh --test     everything the whole test suite needs (Windows and
#                               the packages included)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
profile="${1:-}"

# Building the engine, the batch command and the window.
packages=(
  build-essential cmake pkg-config
  zlib1g-dev liblzma-dev
  qt6-base-dev libgl-dev
  fonts-noto-cjk
)
windows=(
  g++-mingw-w64-x86-64 libz-mingw-w64-dev mingw-w64-tools
  # liblzma for Windows is built from Debian's xz-utils source package
  dpkg-dev xz-utils
)
web=(
  # the engine in WebAssembly; zlib and liblzma for it are built from
  # Debian's source packages (dpkg-dev unpacks them)
  emscripten nodejs dpkg-dev
  # the page's tests (playwright-core from npm drives Debian's chromium), and
  # scripts/serve-web.sh; 7-Zip and bsdtar read the page's zips back
  chromium unzip python3 7zip libarchive-tools
)
packaging=(
  # CPack's Debian package: dpkg-shlibdeps (dpkg-dev, above) and file
  file
  # the Windows installer
  nsis
)
testing=(
  libgtest-dev libbenchmark-dev
  # the window's tests, under a virtual X server with a window manager
  xvfb xauth xdotool x11-utils openbox wmctrl
  # fuzzing, memory checks, resource figures
  clang-14 libclang-rt-14-dev llvm-14 valgrind time
  # the Windows build's tests
  wine wine64
  # the README's recipe for many machines, and its check
  parallel python3
  # the packages' tests: lintian, the desktop entry, a clean Debian in a chroot
  lintian desktop-file-utils debootstrap unzip
)
case "$profile" in
  "") ;;
  --windows) packages+=("${windows[@]}") ;;
  --web) packages+=("${web[@]}") ;;
  --package) packages+=("${windows[@]}" "${web[@]}" "${packaging[@]}") ;;
  --test) packages+=("${windows[@]}" "${web[@]}" "${packaging[@]}" "${testing[@]}") ;;
  *) echo "usage: scripts/setup.sh [--windows|--web|--package|--test]" >&2; exit 2 ;;
esac
# Debian's nodejs comes without npm, which is its own package there; a
# nodejs from elsewhere may bring its own.
if [[ " ${packages[*]} " == *" nodejs "* ]] && ! command -v npm >/dev/null; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ "$profile" != "" && "$profile" != "--web" ]]; then
  "$here/setup-windows.sh"
fi
if [[ "$profile" != "" && "$profile" != "--windows" ]]; then
  "$here/setup-web.sh"
fi
