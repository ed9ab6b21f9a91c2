#!/usr/bin/env bash
# Writes testing/example-numbered and testing/unicode-names-numbered: the files that the native
# velomark changes when it numbers the bundled example (and testing/unicode-names) with every file
# at one modification time, and its ID map. The tests of the command on each platform compare
# their own runs with them; run this after changing either project or the numbering.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
cmake --preset native >/dev/null
cmake --build --preset native --target velomark >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# number PROJECT OUT: numbers a copy of PROJECT and keeps what changed in OUT.
number() {
  local copy="$work/$(basename "$2")"
  cp -r "$1" "$copy"
  find "$copy" -type f -exec touch -d '2024-01-01 00:00:00 UTC' {} +
  (cd "$copy" && "$root/build/native/cli/velomark" >/dev/null)
  rm -rf "$2"
  mkdir -p "$2"
  (cd "$copy" && find . -name '*.bak' | sort | while read -r backup; do
    file=${backup%.bak}
    mkdir -p "$2/$(dirname "$file")"
    cp "$file" "$2/$file"
  done)
  cp "$copy/velomark-ids.json" "$2/"
  echo "wrote $(find "$2" -type f | wc -l) files to ${2#"$root"/}"
}

number "$root/examples" "$root/testing/example-numbered"
number "$root/testing/unicode-names" "$root/testing/unicode-names-numbered"
