#!/usr/bin/env bash
# Installs everything Tarnvik needs to build, test and run on Debian 12.
# Safe to run again: when every package is present it returns without touching apt.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config git
  clang-format
  libfmt-dev libimgui-dev libstb-dev libpng-dev libjpeg-dev libsdl2-dev libgl-dev libx11-dev libxdamage-dev libxtst-dev
  libfftw3-dev libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libcpp-httplib-dev libssl-dev openssl
  xvfb xauth libgl1-mesa-dri
  fonts-dejavu-core fonts-symbola ca-certificates
  librtlsdr0 libairspy0
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: missing packages (${missing[*]}) and not root; run as root" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
