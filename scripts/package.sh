#!/usr/bin/env bash
# Builds Sorvane's packages into dist/, each from a fresh build tree:
#   dist/sorvane_VERSION-REVISION_amd64.deb   the Debian package (CPack)
#   dist/sorvane-VERSION-windows-x64.zip      the portable Windows folder
#   dist/sorvane-VERSION-setup.exe            the Windows installer (NSIS)
#   dist/sorvane-VERSION-web.zip              the page: a static site (scripts/build-web.sh)
# The version is the CMake project's. Installs what it needs first
# (scripts/setup.sh --package).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

scripts/setup.sh --package
rm -rf dist build-package build-package-windows
mkdir dist

echo "== the Debian package"
# Built with Debian's own compiler and linker flags, hardening included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  scripts/build.sh build-package -DSORVANE_TESTS=OFF -DSORVANE_GUI=ON
(cd build-package && cpack -G DEB)
cp build-package/sorvane_*.deb dist/

echo "== the Windows packages"
scripts/build-windows.sh build-package-windows -DSORVANE_TESTS=OFF
cmake --build build-package-windows --target windows_packages
cp build-package-windows/packages/* dist/

echo "== the page"
rm -rf build-web
scripts/build-web.sh
version=$(sed -n 's/^project(Sorvane VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
(cd build-web && rm -rf "sorvane-$version-web" && cp -r site "sorvane-$version-web" &&
  cmake -E tar cf "$top/dist/sorvane-$version-web.zip" --format=zip "sorvane-$version-web")

echo "== built:"
ls -l dist
