#!/usr/bin/env bash
# Builds a small firmware with a trace header and checks what its objects leave: each statement's
# symbol global and typeless, the image linked although a header's statement sits in three objects
# and a statement is expanded twice in one file, and velomark reserving the objects' IDs.
# Usage: trace_header_test.sh VELOMARK CC SOURCE_DIR HEADER, where HEADER is a C header, or the
# guide (a .md file), whose trace header template (the first ```c block after its heading) is used.
set -euo pipefail
velomark=$1 cc=$2 source_dir=$3 header=$4
fail() { echo "trace_header_test: $*" >&2; exit 1; }

work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$work/include" "$work/src" "$work/build"
if [[ $header == *.md ]]; then
  sed -n '/^## Writing your own trace header/,$p' "$header" | sed -n '/^```c$/,/^```$/p' |
    sed '1d' | sed '/^```$/,$d' >"$work/include/quillwatchsupport.h"
  [ -s "$work/include/quillwatchsupport.h" ] || fail "no template in $header"
else
  cp "$header" "$work/include/quillwatchsupport.h"
fi
cp "$source_dir/examples/include/quillwatchsupport.inc" "$work/include/"
cd "$work"

cat >include/shared.h <<'SRC'
#include "quillwatchsupport.h"
static inline void shared_hook(void) { __TRACE(0x40); }
#define SHARED_TWICE() do { __LOG(0, 1); __LOG(0, 2); } while (0)
SRC
for unit in a b c; do
  printf '#include "shared.h"\nvoid %s(void) { shared_hook(); SHARED_TWICE(); }\n' "$unit" >"src/$unit.c"
done
cat >src/port.c <<'SRC'
#include <stdint.h>
volatile uint32_t port;
void quillwatch_trace(uint8_t id) { port = id; }
void quillwatch_log(uint8_t id, uint32_t value) { port = id + value; }
SRC
cat >src/start.s <<'SRC'
        .include "quillwatchsupport.inc"
        .text
        .globl _start
_start:
        __TRACE 0x41
        __TRACE 0x41
        call a
        call b
        call c
        hlt
SRC

# Each symbol once in each object that holds its statement, global and without a type.
symbols() { readelf -sW "$1" | awk '$8 ~ /^__(TRACE|LOG)_[0-9]+$/ { print $4, $5, $8 }'; }
expect_symbols() {
  local got
  got=$(symbols "$1" | sort | tr '\n' ' ')
  [ "$got" = "$2" ] || fail "$1 holds the symbols [$got], expected [$2]"
}

for opt in -O0 -O2; do
  rm -f build/*.o
  for unit in a b c port; do
    "$cc" -m32 -ffreestanding "$opt" -Iinclude -c "src/$unit.c" -o "build/$unit.o"
  done
  "$cc" -m32 -c -Wa,--noexecstack -Iinclude src/start.s -o build/start.o
  for unit in a b c; do expect_symbols "build/$unit.o" "NOTYPE GLOBAL __LOG_0 NOTYPE GLOBAL __TRACE_64 "; done
  expect_symbols build/start.o "NOTYPE GLOBAL __TRACE_65 "
  "$cc" -m32 -nostdlib -static -Wl,-e,_start -Wl,--build-id=none build/*.o -o build/image.elf ||
    fail "the objects built with $opt do not link"
done

# A run over a new source only: its statements must avoid the IDs that the other sources' objects hold.
printf '#include "quillwatchsupport.h"\nvoid d(void) { __TRACE(0); __TRACE(0); __LOG(0, 3); }\n' >src/d.c
entries=""
for unit in a start; do
  ext=c; [ $unit = start ] && ext=s
  entries+="${entries:+,}{\"directory\": \"$work\", \"file\": \"src/$unit.$ext\", \"command\": \"cc -c src/$unit.$ext -o build/$unit.o\"}"
done
echo "[$entries]" >build/compile_commands.json
touch build/*.o
# The run reads every file of the project; a.c and start.s are left out, so that their objects,
# which hold the IDs of a macro's statements too, are what reserves their IDs.
"$velomark" -p build --exclude src/a.c --exclude src/start.s src/d.c >velomark.log ||
  { cat velomark.log; fail "velomark failed"; }
# New IDs are chosen among the free ones: two distinct traces other than 0x40 and 0x41, a log other than 0.
read -r t1 t2 l1 < <(sed -nE 's/.*__TRACE\((0x[0-9a-f]+)\); __TRACE\((0x[0-9a-f]+)\); __LOG\((0x[0-9a-f]+), 3\);.*/\1 \2 \3/p' src/d.c)
[ -n "${l1:-}" ] && [ "$t1" != "$t2" ] && [ $((t1)) -gt 65 ] && [ $((t2)) -gt 65 ] && [ $((l1)) -ne 0 ] ||
  fail "the IDs given to src/d.c do not avoid those of the objects: $(cat src/d.c)"
