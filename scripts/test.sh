#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"

scripts/setup.sh --test

echo "== build and test (release)"
scripts/build.sh build -DSORVANE_TESTS=ON -DSORVANE_BENCH=ON
ctest --test-dir build --output-on-failure --parallel "$jobs"

echo "== engine and batch command under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/build.sh build-sanitize -DSORVANE_TESTS=ON -DSORVANE_SANITIZE=ON -DSORVANE_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

echo "== fuzzing: a bounded run of each libFuzzer target, then the sanitized batch command on what they kept"
CC=clang-14 CXX=clang++-14 scripts/build.sh build-fuzz -DSORVANE_FUZZ=ON -DSORVANE_GUI=OFF -DSORVANE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVANE_FUZZ_SECONDS="${SORVANE_FUZZ_SECONDS:-120}"
ctest --test-dir build-fuzz --output-on-failure

echo "== the Windows build, tested under Wine"
scripts/build-windows.sh build-windows -DSORVANE_TESTS=ON -DSORVANE_LINUX_BUILD="$top/build"
ctest --test-dir build-windows --output-on-failure --parallel "$jobs"

echo "== the page in Debian's chromium"
tests/web/run.sh build

echo "== the packages, as scripts/package.sh builds them: checked, installed and removed"
scripts/package.sh
version=$(build/cli/sorvane-cli --version)
version=${version#sorvane-cli }
tests/packaging/deb_test.sh dist/sorvane_"$version"-*_amd64.deb build build-package/deb-test
tests/packaging/installer_under_wine.sh dist/sorvane-"$version"-setup.exe \
  dist/sorvane-"$version"-windows-x64.zip build build-package-windows/installer-test
tests/web/package_test.sh dist/sorvane-"$version"-web.zip build

echo "== all tests passed"
