#!/usr/bin/env bash
# Installs every Debian package the builds, tests and demo need. Idempotent:
# a second run installs nothing and returns quickly.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git file
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  wine64 fonts-wine xvfb xauth x11-utils xdotool xclip imagemagick fonts-wqy-microhei
  googletest libgtest-dev libbenchmark-dev
  nlohmann-json3-dev libstb-dev libssl-dev openssl ca-certificates zlib1g-dev
  libtiff-dev libwebp-dev libqrencode-dev qrencode libzxing-dev
  python3
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "bootstrap: all packages present"
