# Sourced by the setup scripts that build a library from Debian's own source
# packages. unpack_debian_sources PACKAGE... unpacks each package's source
# into the current folder, first adding a deb-src entry for the machine's
# own suites when apt has none.
unpack_debian_sources() {
  local sudo=""
  if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
  if ! apt-get source -q --download-only "$@" >/dev/null 2>&1; then
    echo "setup: enabling Debian source packages (for $*)"
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    $sudo tee /etc/apt/sources.list.d/sorvane-deb-src.sources >/dev/null <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    $sudo apt-get update -q >/dev/null
  fi
  apt-get source -q "$@" >/dev/null 2>&1
}
