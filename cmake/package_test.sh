#!/usr/bin/env bash
# Makes the .deb from a native build in a scratch folder and checks it: the files at their places,
# a stripped velomark (the build tree's keeps its debug information), computed dependencies.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "package_test: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/velomark_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "no velomark_<version>_amd64.deb in: $(ls "$work")"
deb=${debs[0]}
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/files"
for file in /usr/bin/velomark /usr/share/man/man1/velomark.1 /usr/share/doc/velomark/README.md \
    /usr/share/doc/velomark/id-map.md /usr/share/doc/velomark/examples/Makefile \
    /usr/share/doc/velomark/examples/.gitignore \
    /usr/share/doc/velomark/examples/include/quillwatchsupport.h; do
  grep -qx "$file" "$work/files" || fail "the package lacks $file"
done
! grep -E '\.bak$|/build/' "$work/files" || fail "the package holds files of a build of the example"

dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "no computed dependency on libc6"
dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/velomark" | grep -q ', stripped' || fail "the packaged velomark is not stripped"
file "$build/cli/velomark" | grep -q 'with debug_info' || fail "the build tree's velomark lost its debug information"
