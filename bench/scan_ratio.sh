#!/usr/bin/env bash
# Runs the scan benchmark and prints each scanner's throughput as a share of plain reads.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target scan_benchmark >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
./build/native/bench/scan_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
rows = {b["run_name"]: b["bytes_per_second"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
for kind in ("C", "Asm"):
    read, scan = rows[f"BM_Read{kind}"], rows[f"BM_Scan{kind}"]
    print(f"{kind:>3}: read {read / 2**20:8.0f} MiB/s  scan {scan / 2**20:8.0f} MiB/s  scan/read {scan / read:5.0%}")
PY
