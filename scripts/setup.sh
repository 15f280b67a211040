#!/usr/bin/env bash
# Installs the Debian packages Sorvane needs. Safe to run again: it installs
# only what is missing.
#
#   scripts/setup.sh          what building and running the tool needs
#   scripts/setup.sh --test   also what the whole test suite needs
set -euo pipefail

# Building the engine, the batch command and the window.
packages=(
  build-essential cmake pkg-config
  zlib1g-dev liblzma-dev
  qt6-base-dev libgl-dev
  fonts-noto-cjk
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    libgtest-dev libbenchmark-dev
    # the window's tests, under a virtual X server
    xvfb xauth xdotool x11-utils openbox wmctrl
  )
fi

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
