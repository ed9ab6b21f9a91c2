#!/usr/bin/env bash
# The makefile rule that README-windows.txt shows is one that make reads: users paste it as it is.
set -euo pipefail
readme=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The rule's lines: from "firmware:" to the first empty line, without the file's CRs.
tr -d '\r' < "$readme" | awk '/^firmware:/ {on = 1} on && /^$/ {exit} on' > "$work/Makefile"
grep -q . "$work/Makefile" || { echo "no makefile rule in $readme"; exit 1; }
make -n -f "$work/Makefile" MAKE=true firmware > "$work/out"
grep -q "velomark -p build" "$work/out" || { cat "$work/out"; exit 1; }
