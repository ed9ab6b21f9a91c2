#!/usr/bin/env bash
# Makes the package of a build in a scratch folder and checks it: the files at their places and the
# binaries stripped, while the build tree's keep their debug information. The .deb's dependencies
# must be computed; the zip holds velomark.exe when the build makes it.
# The .deb must also pass lintian where it is installed, and its CMake package must build the
# example.
# Usage: package_test.sh BUILD_DIR deb SOURCE_DIR | package_test.sh BUILD_DIR zip [velomark.exe]
set -euo pipefail
build=$1 kind=$2 exe="" source_dir=""
[ "$kind" = deb ] && source_dir=${3:-} || exe=${3:-}
fail() { echo "package_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
# Fails unless the package holds each of the given files (paths as listed in the package).
expect_files() {
  for file in "$@"; do grep -qx "$file" "$work/files" || fail "the package lacks $file"; done
  ! grep -E '\.bak$|/build/' "$work/files" || fail "the package holds files of a build of the example"
}
debug_info() { objdump -h "$1" | grep -q ' \.debug_info '; }
stripped() { ! debug_info "$1" || fail "the packaged $(basename "$1") is not stripped"; }

if [ "$kind" = deb ]; then
  package=$(ls "$work"/velomark_*_amd64.deb 2>/dev/null) || fail "no velomark_<version>_amd64.deb"
  dpkg-deb -c "$package" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
  doc=/usr/share/doc/velomark
  cmake_dir=/usr/lib/cmake/Velomark
  expect_files /usr/bin/velomark /usr/share/man/man1/velomark.1.gz $doc/README.md $doc/CONTRIBUTING.md \
    $doc/guide.md $doc/performance.md $doc/id-map.md $doc/copyright $doc/changelog.gz \
    $doc/examples/Makefile $doc/examples/CMakeLists.txt $doc/examples/gitignore \
    $doc/examples/include/quillwatchsupport.h $cmake_dir/VelomarkConfig.cmake \
    $cmake_dir/VelomarkConfigVersion.cmake $cmake_dir/VelomarkNumber.cmake $cmake_dir/VelomarkStep.cmake
  dpkg-deb -f "$package" Depends | grep -q 'libc6 (>=' || fail "no computed dependency on libc6"
  dpkg-deb -x "$package" "$work/root"
  stripped "$work/root/usr/bin/velomark"
  debug_info "$build/cli/velomark" || fail "the build tree's velomark lost its debug information"
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$package" || fail "lintian finds errors or warnings in the .deb"
  else
    echo "package_test: lintian is not installed; the .deb was not checked with it"
  fi
  # find_package(Velomark 1.0) in the unpacked tree, which finds the command beside it.
  "$source_dir/cmake/number_build_test.sh" "$work/root/usr/bin/velomark" "$source_dir" ninja "$work/root$cmake_dir" ||
    fail "the packaged CMake package does not build the example"
else
  package=$(ls "$work"/velomark-*-win32.zip 2>/dev/null) || fail "no velomark-<version>-win32.zip"
  top=$(basename "$package" .zip)
  unzip -Z1 "$package" >"$work/files"
  expect_files $top/Velomark.dll $top/Velomark.tlb $top/README-windows.txt $top/doc/README.md \
    $top/doc/CONTRIBUTING.md $top/doc/guide.md $top/doc/performance.md $top/doc/id-map.md \
    $top/examples/Makefile $top/examples/include/quillwatchsupport.h ${exe:+$top/velomark.exe}
  unzip -q "$package" -d "$work/root"
  stripped "$work/root/$top/Velomark.dll"
  debug_info "$build/com/Velomark.dll" || fail "the build tree's Velomark.dll lost its debug information"
  [ -z "$exe" ] || stripped "$work/root/$top/velomark.exe"
fi
