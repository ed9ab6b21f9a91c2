#!/usr/bin/env bash
# Builds the fuzzers and runs each for a while over its seed corpus, two at a time:
#   scripts/fuzz.sh [SECONDS]      (600 seconds per fuzzer when not given)
# What each run found, its log and any failing input stay in build/fuzz/fuzz-work/<fuzzer>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
case "$seconds" in
  '' | *[!0-9]* | 0) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
./scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
status=0
VELOMARK_FUZZ_SECONDS="$seconds" ctest --preset fuzz -j2 --timeout $((seconds + 600)) || status=1
for log in build/fuzz/fuzz-work/*/log.txt; do
  name=$(basename "$(dirname "$log")")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$name: ${runs:-?} executions"
done
exit $status
