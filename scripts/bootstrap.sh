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
  libtiff-dev libwebp-dev libpng-dev libturbojpeg0-dev libgif-dev
  qrencode libzxing-dev geoip-database libgeoip-dev
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  python3
  g++-i686-linux-gnu qemu-user
)
# The i386 build links these statically from Debian's i386 archive; libpng,
# libturbojpeg and giflib are the qr module's picture decoders once they
# replace stb there.
i386_packages=(
  libssl-dev:i386 zlib1g-dev:i386 libtiff-dev:i386 libwebp-dev:i386
  libpng-dev:i386 libturbojpeg0-dev:i386 libgif-dev:i386
)

SUDO=""
[[ $(id -u) -eq 0 ]] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "bootstrap: adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "bootstrap: all packages present"
