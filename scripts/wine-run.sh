#!/usr/bin/env bash
# Runs a Windows test executable under Wine in a 32-bit prefix that belongs to its build tree.
set -euo pipefail
exe=$1; shift
build_dir=$(cd "$(dirname "$exe")" && pwd)
while [ ! -f "$build_dir/CMakeCache.txt" ] && [ "$build_dir" != / ]; do build_dir=$(dirname "$build_dir"); done
export WINEPREFIX="${VELOMARK_WINEPREFIX:-$build_dir/wineprefix}"
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
exec wine "$exe" "$@"
