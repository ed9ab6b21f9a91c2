#!/usr/bin/env bash
# Installs the native and Windows cross toolchains the build needs; does nothing when all are present.
set -euo pipefail

native=(cmake ninja-build g++ make git strace ripgrep libgtest-dev libgmock-dev googletest libbenchmark-dev gcc-multilib nlohmann-json3-dev clang-14 libclang-rt-14-dev python3 time dpkg-dev file zip man-db binutils lintian pre-commit)
windows=(g++-mingw-w64-i686-posix mingw-w64-tools libwine-dev wine wine32:i386)

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${native[@]}" "${windows[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_ dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
sudo_ apt-get update -qq
sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}"
