#!/usr/bin/env bash
# Fails when a C or C++ file of the project is not laid out as .clang-format says, and names it.
# Usage: check_format.sh [--fix]. The example firmware and the test fixtures keep their bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "check_format: clang-format is not installed (scripts/setup.sh)" >&2; exit 2; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z -- '*.c' '*.cpp' '*.h'; }
else
  list() { find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -printf '%P\0'; }
fi
files=()
while IFS= read -r -d '' file; do
  case "$file" in
    examples/* | testing/example-numbered/* | testing/unicode-names/* | testing/unicode-names-numbered/* | fuzz/corpus/*) ;;
    *) files+=("$file") ;;
  esac
done < <(list)

if [ "${1:-}" = --fix ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
status=0
for file in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "check_format: $file is not formatted; run scripts/check_format.sh --fix" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "check_format: ${#files[@]} files formatted as .clang-format says"
exit $status
