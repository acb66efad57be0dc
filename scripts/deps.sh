#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, only what is missing. Run as root.
set -euo pipefail

need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

host_pkgs=(cmake make g++ g++-multilib clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
           libbenchmark-dev libboost-dev libsigc++-3.0-dev valgrind python3 python3-pefile
           pkg-config mingw-w64-tools g++-mingw-w64-i686 binutils-mingw-w64-i686)
win_pkgs=(wine wine32:i386 wine64 xvfb
          xauth x11-utils xdotool imagemagick)

want=("${host_pkgs[@]}")
if [ "${PW_SKIP_WINE:-0}" != 1 ]; then want+=("${win_pkgs[@]}"); fi

for p in "${want[@]}"; do have "$p" || need+=("$p"); done
if [ ${#need[@]} -eq 0 ]; then exit 0; fi

echo "deps: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
if printf '%s\n' "${need[@]}" | grep -q ':i386$'; then
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq "${need[@]}"
