#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quarvel need, when
# they are missing (with "windows": also those of the Windows build and its
# tests under Wine; with "install": only the build tools; with "format": only
# clang-format). Nothing else is installed by hand.
set -euo pipefail
packages=(build-essential cmake ninja-build clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev libxml2-dev libpng-dev libsquish-dev chromium libzstd-dev liblz4-dev
          pkg-config zstd lz4 time ccache clang-format)
# "windows": what the Windows build and its tests under Wine add.
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi
# "install": only what building the programs and their man pages needs (make install).
if [ "${1:-}" = install ]; then
  packages=(build-essential cmake ninja-build libxml2-dev libpng-dev)
fi
# "format": only what make format and format-check need.
if [ "${1:-}" = format ]; then
  packages=(clang-format)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
line="apt-get install -y --no-install-recommends ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "Quarvel needs these packages; run as root:"
  echo "  apt-get update && $line"
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
$line
