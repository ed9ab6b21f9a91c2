#!/usr/bin/env bash
# Builds a copy of the example through a table of edits, one build after each: with CMake
# (velomark_number, on Ninja or on Unix Makefiles) or with the example's Makefile. After every
# build each object must hold the __TRACE_<n>/__LOG_<n> symbols of its source compiled afresh, the
# sources and the map must be up to date, and only the objects that the edit concerns are compiled.
# Usage: number_build_test.sh VELOMARK SOURCE_DIR ninja|makefiles|subdirectory|make [VELOMARK_DIR]
# VELOMARK_DIR is the folder of VelomarkConfig.cmake (a build folder, or an installed package's);
# "subdirectory" builds velomark's sources with the example instead, on Ninja.
set -euo pipefail
velomark=$(realpath "$1") source_dir=$2 mode=$3 config_dir=${4:-}
fail() { echo "number_build_test ($mode): $*" >&2; exit 1; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

cp -R "$source_dir/examples" "$work/project"
cd "$work/project"
rm -rf build
# A header whose statement three sources compile.
printf '#include "quillwatchsupport.h"\nstatic inline void hook(void) {\n}\n' >include/hooks.h
for unit in power sensor uart; do
  printf '\n#include "hooks.h"\nvoid %s_hook(void) { hook(); }\n' "$unit" >>"src/$unit.c"
done

case $mode in
  ninja | makefiles | subdirectory)
    # The guide shows the example's CMakeLists.txt, less its opening comment.
    diff <(sed -n '/^## In the build/,$p' "$source_dir/doc/guide.md" | sed -n '/^```cmake$/,/^```$/p' | sed '1d;/^```$/,$d') \
      <(sed '/^#/d' CMakeLists.txt) || fail "the guide does not show examples/CMakeLists.txt"
    generator=Ninja
    [ "$mode" != makefiles ] || generator="Unix Makefiles"
    [ "$mode" != subdirectory ] ||
      sed -i "s|^find_package(Velomark 1.0 REQUIRED)\$|add_subdirectory([[$source_dir]] velomark EXCLUDE_FROM_ALL)|" CMakeLists.txt
    cmake -S . -B build -G "$generator" -DVelomark_DIR="$config_dir" >"$work/configure.log" 2>&1 ||
      { cat "$work/configure.log"; fail "configuring failed"; }
    build() { cmake --build build; }
    objects=build/CMakeFiles/firmware.elf.dir/src
    ;;
  make)
    generator=make
    build() { make VELOMARK="$velomark"; }
    objects=build/obj
    ;;
  *) fail "unknown mode" ;;
esac

symbols() { nm "$1" | awk '$3 ~ /^__(TRACE|LOG)_[0-9]+$/ { print $3 }' | sort | tr '\n' ' '; }
# The symbols of the source compiled now, with the flags of the Makefile and of CMakeLists.txt.
fresh_symbols() {
  case $1 in
    *.c) gcc -m32 -ffreestanding -Os -Iinclude -c "$1" -o "$work/fresh.o" ;;
    *.s) as --32 --noexecstack -Iinclude "$1" -o "$work/fresh.o" ;;
  esac
  symbols "$work/fresh.o"
}
stamps() { stat -c '%n %y' "$objects"/*.o build/firmware.elf; }
compiled() {
  { diff <(echo "$1") <(stamps) || true; } | sed -n 's|^> '"$objects"'/\([^ ]*\)\.o .*|\1|p' | sort | tr '\n' ' '
}
statement_of() { grep -o '__TRACE(0x[0-9a-f]*)' "$1" | tail -n 1; }

# The edits. Each prints nothing; the build after it is checked.
edit_first() { :; }
edit_noop() { :; }
edit_source() { printf 'void sensor_calibrate(void) {\n  __TRACE(0);\n}\n' >>src/sensor.c; }
edit_header() { sed -i 's/^static inline void hook(void) {$/&\n  __TRACE(0);/' include/hooks.h; }
# A copy keeps its ID where the map gives it to another statement: the copy moves.
edit_duplicate() { printf 'void board_copy(void) { %s; }\n' "$(statement_of src/main.c)" >>src/board.c; }
# Without a map the first by path keeps an ID. Copies in a header that nothing includes, before
# the originals by path, keep theirs, so the originals move, in files that are not otherwise out of
# date: a source, and a header that three objects compile.
edit_moved() {
  cp src/scheduler.c include/hooks.h "$work/"
  printf 'void copies(void) {\n  %s;\n  %s;\n}\n' "$(statement_of src/scheduler.c)" \
    "$(statement_of include/hooks.h)" >include/copies.h
  rm velomark-ids.json
}
# Out of IDs: the step fails, and nothing is compiled or linked.
edit_failing() {
  { echo 'void flood(void) {'; for _ in $(seq 70); do echo '  __TRACE(0);'; done; echo '}'; } >include/flood.h
  printf 'void uart_late(void) {\n  __TRACE(0);\n}\n' >>src/uart.c
}
edit_fixed() { rm include/flood.h; }

# step | what the build compiles ("all", or the objects' sources) | whether it succeeds
all_units="board.c isr.s main.c power.c scheduler.c sensor.c startup.s trace_port.c uart.c "
# Under Ninja a header that the step rewrites while it is not newer than every object compiles
# every object again: Ninja cannot be told which objects include it.
moved_units="power.c scheduler.c sensor.c uart.c "
[ "$generator" != Ninja ] || moved_units=$all_units
table=(
  "first|all|ok"
  "noop||ok"
  "source|sensor.c |ok"
  "header|power.c sensor.c uart.c |ok"
  "duplicate|board.c |ok"
  "moved|$moved_units|ok"
  "failing||fails"
  "fixed|uart.c |ok"
)
for row in "${table[@]}"; do
  IFS='|' read -r step expected outcome <<<"$row"
  before=$(stamps 2>/dev/null || true)
  "edit_$step"
  if build >"$work/build.log" 2>&1; then status=ok; else status=fails; fi
  [ "$status" = "$outcome" ] || { cat "$work/build.log"; fail "$step: the build $status"; }
  if [ "$outcome" = fails ]; then
    grep -q '__TRACE statements need an ID' "$work/build.log" || { cat "$work/build.log"; fail "$step: no message of the step"; }
    [ "$(stamps)" = "$before" ] || fail "$step: a failing step let the build compile or link"
    continue
  fi
  got=$(compiled "$before")
  [ "$expected" = all ] && expected=$all_units
  [ "$got" = "$expected" ] ||
    { cat "$work/build.log"; fail "$step: compiled [$got], expected [$expected]"; }
  if [ "$step" = noop ] && grep -Eq 'Building|Linking|gcc|as --32' "$work/build.log"; then
    cat "$work/build.log"; fail "noop: the build compiled or linked"
  fi
  if [ "$step" = moved ]; then
    cmp -s src/scheduler.c "$work/scheduler.c" && fail "moved: src/scheduler.c kept its copied ID"
    cmp -s include/hooks.h "$work/hooks.h" && fail "moved: include/hooks.h kept its copied ID"
  fi
  for object in "$objects"/*.o; do
    unit=$(basename "$object" .o)
    [ "$(symbols "$object")" = "$(fresh_symbols "src/$unit")" ] ||
      fail "$step: $object holds [$(symbols "$object")], its source compiles to [$(fresh_symbols "src/$unit")]"
  done
  "$velomark" --check >"$work/check.log" 2>&1 || { cat "$work/check.log"; fail "$step: sources or map not up to date"; }
  echo "$step: compiled [$got]"
done
