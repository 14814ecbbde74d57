#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing qsg_mirel
# need. Only missing packages are installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 ccache
  libsdl2-dev libepoxy-dev libvulkan-dev
  libfreeimage-dev libpng-dev libjpeg-dev libtiff-dev libmng-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth mesa-vulkan-drivers glslang-tools libgl1-mesa-dri libegl-mesa0
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
