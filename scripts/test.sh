#!/usr/bin/env bash
# Sets up the machine, builds every configuration and runs its tests: native, Windows under Wine,
# the native suite under AddressSanitizer and UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and short fuzzer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
status=0
for preset in native windows asan tsan fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
done
# Leave no Wine server of the build's prefix behind.
WINEPREFIX="$PWD/build/windows/wineprefix" wineserver -k 2>/dev/null || true
exit $status
