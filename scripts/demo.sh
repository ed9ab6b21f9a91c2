#!/usr/bin/env bash
# Builds velomark and shows it at work on the bundled example firmware: a first run numbers every
# statement; after a build and an edit, "velomark -p build" rescans only the headers and the edited
# source, and the IDs it gives out avoid those that the compiled objects hold.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
log=$root/build/demo.log

if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
# Runs a command quietly; on failure shows what it printed.
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "demo: failed: $*" >&2; exit 1; }; }

# "TRACE 64" lines: the IDs that objects' symbols hold, or that statements in sources hold.
object_ids() { nm "$@" | sed -nE 's/.* __(TRACE|LOG)_([0-9]+)$/\1 \2/p' | sort -u; }
source_ids() {
  grep -ohE '__(TRACE|LOG)[ (]+(0x[0-9a-f]+|[0-9]+)' "$@" | sed -E 's/__(TRACE|LOG)[ (]+/\1 /' |
    while read -r kind id; do echo "$kind $((id))"; done
}

# The image links although header statements sit in several objects; it keeps each ID's symbol once.
linked() {
  file -b build/firmware.elf | grep -q '^ELF 32-bit LSB executable' ||
    { echo "demo: build/firmware.elf is not a 32-bit ELF image" >&2; exit 1; }
  echo "Linked build/firmware.elf, a 32-bit ELF image holding $(object_ids build/firmware.elf | wc -l) IDs' symbols."
}

step "Setting up the machine (installs what is missing)"
./scripts/setup.sh

step "Building velomark (native preset)"
mkdir -p build
quiet cmake --preset native
quiet cmake --build --preset native --target velomark
velomark=$root/build/native/cli/velomark
"$velomark" --version

demo=$root/build/demo
rm -rf "$demo"
cp -R examples "$demo"
cd "$demo"
echo "The example is copied to build/demo; every statement in it holds the placeholder ID 0."

step "velomark: the first run numbers every statement"
"$velomark"

step "make: building the objects, the linked image and build/compile_commands.json"
quiet make
echo "$(ls build/obj/*.o | wc -l) objects; their symbols hold $(object_ids build/obj/*.o | wc -l) IDs."
linked

# A source must be strictly newer than its object to count as changed.
sleep 1
step "Editing src/sensor.c: a new function with a new statement"
cat >>src/sensor.c <<'SRC'

void sensor_calibrate(void) {
  __TRACE(0);
  SENSOR_VALUE = 0;
}
SRC
tail -n 5 src/sensor.c

step "velomark -p build: only the headers and src/sensor.c are scanned"
"$velomark" -p build | tee "$log"

step "What changed in src/sensor.c"
diff -u src/sensor.c.bak src/sensor.c || true
echo "Every statement of a rescanned file takes a fresh ID: the smallest that no compiled object"
echo "and no file scanned before it in this run holds."

step "Checking the IDs"
rescanned=$(sed -nE "s|^Found __TRACE or __LOG statements in $demo/(.*)\.$|\1|p" "$log" | sort | xargs)
if [ "$rescanned" != "include/board.h include/ring.h src/sensor.c" ]; then
  echo "demo: expected only the headers and src/sensor.c to be rescanned, not: $rescanned" >&2
  exit 1
fi
kept=$(ls build/obj/*.o | grep -v '/sensor\.c\.o$')
clash=$(comm -12 <(object_ids $kept) <(source_ids $rescanned | sort -u))
if [ -n "$clash" ]; then
  echo "demo: IDs given out again although compiled objects hold them:" $clash >&2
  exit 1
fi
echo "The IDs written in this run avoid all $(object_ids $kept | wc -l) that the other objects hold."
all=$(source_ids include/board.h include/ring.h src/*.c src/*.s)
duplicates=$(sort <<<"$all" | uniq -d)
if [ -n "$duplicates" ]; then
  echo "demo: IDs held by more than one statement:" $duplicates >&2
  exit 1
fi
echo "All $(wc -l <<<"$all") statements of the example hold distinct IDs."
quiet make
echo "The example builds again with them (make)."
linked
