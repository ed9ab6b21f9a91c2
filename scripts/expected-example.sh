#!/usr/bin/env bash
# Writes testing/example-numbered: the files that the native velomark changes when it numbers
# the bundled example with every file at one modification time, and its ID map. The tests of the
# command on each platform compare their own runs with it; run this after changing the example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset native >/dev/null
cmake --build --preset native --target velomark >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r examples "$work/example"
find "$work/example" -type f -exec touch -d '2024-01-01 00:00:00 UTC' {} +
(cd "$work/example" && "$root/build/native/cli/velomark" >/dev/null)
out="$root/testing/example-numbered"
rm -rf "$out"
mkdir -p "$out"
cd "$work/example"
find . -name '*.bak' | sort | while read -r backup; do
  file=${backup%.bak}
  mkdir -p "$out/$(dirname "$file")"
  cp "$file" "$out/$file"
done
cp velomark-ids.json "$out/"
echo "wrote $(find "$out" -type f | wc -l) files to testing/example-numbered"
