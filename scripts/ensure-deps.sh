#!/usr/bin/env bash
# Installs the Debian packages the project builds with, when they are missing.
# As root it runs apt-get; otherwise it prints the exact command and fails.
#   scripts/ensure-deps.sh          the packages of every build but host32
#   scripts/ensure-deps.sh host32   also the 32-bit host build's: gcc -m32 and
#                                   the i386 builds of the libraries it links
#                                   (adds the i386 architecture to dpkg)
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcli11-dev libssl-dev libpng-dev pkg-config
  file ovmf-ia32 qemu-system-x86 mtools dosfstools edid-decode
  libunicorn-dev libcapstone-dev gcovr gdb
  console-setup-linux zlib1g-dev  # the console fonts screen pictures draw text with
)

need_i386=0
if [ "${1:-}" = host32 ]; then
  # nlohmann-json and CLI11 are header-only: the packages above serve both.
  packages+=(g++-multilib libssl-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
             libpng-dev:i386 zlib1g-dev:i386 libunicorn-dev:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
elif [ $# -gt 0 ]; then
  echo "usage: $0 [host32]" >&2
  exit 2
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ $need_i386 -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  if [ $need_i386 -eq 1 ]; then
    echo "Adding the i386 architecture for the 32-bit host build" >&2
    dpkg --add-architecture i386
  fi
  echo "Installing missing packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:" >&2
  [ $need_i386 -eq 1 ] && echo "  sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
