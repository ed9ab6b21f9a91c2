#!/usr/bin/env bash
# Installs the toolchains and tools the build and its tests need; does nothing when all are present.
# Usage: setup.sh [demo|all]. "demo" is what scripts/demo.sh needs; "all" (the default) adds what the
# tests need: the sanitizer and fuzz builds, the packages and their checks, and the Windows cross build.
set -euo pipefail

# The native preset configured (its tests and benchmarks included) and built, and the example built,
# numbered and run on this machine.
demo=(cmake ninja-build g++ make git libgtest-dev libgmock-dev googletest libbenchmark-dev gcc-multilib nlohmann-json3-dev python3 file binutils)
tests=(strace ripgrep clang-14 clang-format-14 libclang-rt-14-dev time dpkg-dev zip man-db lintian pre-commit)
windows=(g++-mingw-w64-i686-posix mingw-w64-tools libwine-dev wine wine32:i386)

case "${1:-all}" in
  demo) wanted=("${demo[@]}") ;;
  all) wanted=("${demo[@]}" "${tests[@]}" "${windows[@]}") ;;
  *) echo "usage: setup.sh [demo|all]" >&2; exit 2 ;;
esac

sudo_() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
# Wine's 32-bit half comes from the i386 architecture.
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_ dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
sudo_ apt-get update -qq
sudo_ apt-get install -y -qq --no-install-recommends "${missing[@]}"
