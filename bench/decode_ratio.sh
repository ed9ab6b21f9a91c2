#!/usr/bin/env bash
# Times velomark decode over a 256 MiB capture against od printing the same capture's words, one
# per line (od -An -tx4 -w4), each to a file, in interleaved pairs; prints the medians and their
# ratio. Goal: decode takes less time than od. Both run on one thread.
# Usage: bench/decode_ratio.sh [PAIRS] (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
pairs=${1:-5}
cmake --preset native >/dev/null
cmake --build --preset native --target velomark >/dev/null
velomark=$PWD/build/native/cli/velomark
map=$PWD/testing/example-numbered/velomark-ids.json
work=$PWD/build/bench-decode
mkdir -p "$work"
trap 'rm -f "$work/decoded" "$work/od"' EXIT
[ -f "$work/capture.bin" ] || python3 bench/make_capture.py "$map" 256 "$work/capture.bin"

# Seconds of wall time that a command takes, its output to a file.
seconds() {
  local out=$1
  shift
  local start end
  start=$(date +%s.%N)
  "$@" >"$out" || [ $? -eq 1 ]  # decode exits with 1: the capture holds IDs that no statement holds
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
decode_times=() od_times=()
for ((i = 0; i < pairs; i++)); do
  decode_times+=("$(seconds "$work/decoded" "$velomark" decode --map "$map" "$work/capture.bin")")
  od_times+=("$(seconds "$work/od" od -An -tx4 -w4 "$work/capture.bin")")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
d=$(median "${decode_times[@]}") o=$(median "${od_times[@]}")
echo "capture: 256 MiB, $(wc -l <"$work/decoded") records decoded into $(($(stat -c %s "$work/decoded") >> 20)) MiB"
echo "velomark decode: median ${d} s of ${pairs} (${decode_times[*]})"
echo "od -An -tx4 -w4: median ${o} s of ${pairs} (${od_times[*]})"
awk -v d="$d" -v o="$o" 'BEGIN { printf "decode/od: %.2f\n", d / o }'
