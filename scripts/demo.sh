#!/usr/bin/env bash
# Builds velomark and shows it at work on the bundled example firmware: the first run numbers every
# statement and writes the ID map; after a build, a run without edits changes nothing and make has
# nothing to rebuild; an edit changes only the edited statement; --check fails CI when a statement
# has no ID of its own. Then the example's drivers, built for this machine, capture a trace through
# the example's port, and velomark decode reads it back, also after a statement was deleted and
# another added.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
log=$root/build/demo.log

if [ -t 1 ]; then bold=$'\033[1m' plain=$'\033[0m'; else bold='' plain=''; fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
fail() { echo "demo: $*" >&2; exit 1; }
# Runs a command quietly; on failure shows what it printed.
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; fail "failed: $*"; }; }

# "TRACE 64" lines: the IDs that objects' symbols hold, or that statements in sources hold.
object_ids() { nm "$@" | sed -nE 's/.* __(TRACE|LOG)_([0-9]+)$/\1 \2/p' | sort -u; }
source_ids() {
  grep -ohE '__(TRACE|LOG)[ (]+(0x[0-9a-f]+|[0-9]+)' "$@" | sed -E 's/__(TRACE|LOG)[ (]+/\1 /' |
    while read -r kind id; do echo "$kind $((id))"; done
}
# One checksum over the bytes, modification and change times and inode of every source and header
# (less those named by find options such as "! -path src/sensor.c"): what a run must not touch.
fingerprint() {
  local files
  files=$(find include src -type f ! -name '*.bak' "$@" | sort)
  { stat -c '%n %y %z %i' $files; cat $files; } | sha1sum | cut -c1-16
}
# Every file of the tree with its size, times and inode: any file written, made or removed shows.
every_file() { find . -printf '%p %s %T@ %C@ %i\n' | sort | sha1sum; }

# The image links although header statements sit in several objects; it keeps each ID's symbol once.
linked() {
  file -b build/firmware.elf | grep -q '^ELF 32-bit LSB executable' ||
    fail "build/firmware.elf is not a 32-bit ELF image"
  echo "Linked build/firmware.elf, a 32-bit ELF image holding $(object_ids build/firmware.elf | wc -l) IDs' symbols."
}

step "Setting up the machine (installs what is missing)"
./scripts/setup.sh demo

step "Building velomark (native preset)"
mkdir -p build
quiet cmake --preset native
quiet cmake --build --preset native --target velomark
velomark=$root/build/native/cli/velomark
"$velomark" --version
# The demo's commits are its own, whoever runs it.
git_() { git -c user.name=demo -c user.email=demo@example.invalid -c init.defaultBranch=main "$@"; }

demo=$root/build/demo
rm -rf "$demo"
cp -R examples "$demo"
cd "$demo"
echo "The example is copied to build/demo; every statement in it holds the placeholder ID 0."

step "velomark: the first run numbers every statement and writes velomark-ids.json"
"$velomark" --project-dir . | tee "$log" | grep -v '^\(Found\|Assigning\|Backing\) ' |
  awk 'NR <= 3 { print; next } { last = $0 } END { print "..."; print last }'
echo "($(grep -c '^Backing up ' "$log") files rewritten, each with a .bak beside it)"
all=$(source_ids include/board.h include/ring.h src/*.c src/*.s)
[ -z "$(sort <<<"$all" | uniq -d)" ] || fail "IDs held by more than one statement"
echo "All $(wc -l <<<"$all") statements hold distinct IDs."

step "make: building the objects, the linked image and build/compile_commands.json"
quiet make VELOMARK="$velomark"
echo "$(ls build/obj/*.o | wc -l) objects; their symbols hold $(object_ids build/obj/*.o | wc -l) IDs."
linked

step "velomark -p build, without an edit: nothing changes"
before=$(fingerprint)
"$velomark" -p build
[ "$(fingerprint)" = "$before" ] || fail "a run without edits changed a file"
echo "Checksum of every source and header (bytes, times, inode): $before before and after."
make -q all || fail "make has something to rebuild after a run without edits"
echo "make -q all: nothing to rebuild."

step "Editing src/sensor.c: a new function with a new statement"
cat >>src/sensor.c <<'SRC'

void sensor_calibrate(void) {
  __TRACE(0);
  SENSOR_VALUE = 0;
}
SRC
tail -n 5 src/sensor.c
cp src/sensor.c "$root/build/demo-edited.c"
others=$(fingerprint ! -path src/sensor.c)

step "velomark --check, as CI runs it: the new statement has no ID yet"
before=$(every_file)
if "$velomark" --check; then fail "--check passed over an unnumbered statement"; fi
[ "$(every_file)" = "$before" ] || fail "--check wrote a file"
echo "velomark --check: exit status 1, and it wrote nothing."

step "velomark -p build: only the new statement changes"
"$velomark" -p build
diff -u --label 'src/sensor.c (edited)' --label src/sensor.c "$root/build/demo-edited.c" src/sensor.c || true
[ "$(diff "$root/build/demo-edited.c" src/sensor.c | grep -c '^[<>]')" = 2 ] ||
  fail "more than the new statement changed in src/sensor.c"
[ "$(fingerprint ! -path src/sensor.c)" = "$others" ] || fail "a file other than src/sensor.c changed"
echo "One line of src/sensor.c changed; every other file is as it was."
rm "$root/build/demo-edited.c"

step "The ID map: the new statement's entry"
text=$(grep -o '__TRACE(0x[0-9a-f]*)' src/sensor.c | tail -n 1)
grep -B1 "\"file\": \"src/sensor.c\", \"text\": \"$text\"" velomark-ids.json || fail "the map lacks $text"
echo "and its ranges:"
sed -n '3,6p' velomark-ids.json

step "make: only src/sensor.c is compiled again"
make VELOMARK="$velomark" >"$log" 2>&1 || { cat "$log"; fail "make failed"; }
grep -v '^wrote ' "$log" | cut -c1-100
[ "$(grep -c ' -c src/' "$log")" = 1 ] && grep -q ' -c src/sensor\.c ' "$log" ||
  fail "make compiled more than src/sensor.c"
linked

step "velomark --check on the numbered tree: exit status 0"
"$velomark" --check || fail "--check failed on the numbered tree"
echo "velomark --check: exit status 0."

step "A capture from running code: the drivers built for this machine, through the example's port"
git_ init -q && git_ add -A && git_ commit -qm "numbered"
"$velomark" -p build --id-header build/velomark_map.h >/dev/null
cat build/velomark_map.h
quiet make host
build/host/run build/capture.bin
echo "build/host/run ran board.c, scheduler.c, sensor.c, uart.c and trace_port.c: $(stat -c %s build/capture.bin) bytes in build/capture.bin."
od -An -tx4 -w16 build/capture.bin | head -n 3
echo "..."

step "velomark decode: each record's statement"
"$velomark" decode build/capture.bin | tee build/decoded-before.txt
echo "velomark decode: exit status 0, every record decoded."

step "Deleting a statement and adding one"
deleted=$(grep -o '__TRACE(0x[0-9a-f]*); /\* transmit ring full' src/uart.c | grep -o '0x[0-9a-f]*')
sed -i 's|__TRACE(0x[0-9a-f]*); /\* transmit ring full|/* transmit ring full|' src/uart.c
cat >>src/power.c <<'SRC'

void power_resume(void) {
  __TRACE(0);
}
SRC
"$velomark" -p build --id-header build/velomark_map.h | tail -n 1
added=$(grep -A2 'power_resume' src/power.c | grep -o '0x[0-9a-f]*')
echo "src/uart.c's deleted __TRACE held $deleted; the new one in src/power.c got $added."
[ "$added" != "$deleted" ] || fail "the new statement took the deleted one's ID"
echo "The map keeps the deleted statement as retired:"
sed -n '/"retired"/,$p' velomark-ids.json
if "$velomark" --check --image build/firmware.elf; then fail "--check --image passed an image older than the sources"; fi
echo "velomark --check --image build/firmware.elf: exit status 1 until the image is built again."
quiet make VELOMARK="$velomark"
"$velomark" --check --image build/firmware.elf >/dev/null || fail "--check --image failed on the new image"
echo "After make: exit status 0."
git_ commit -qam "a statement deleted, one added"

step "The old capture decodes as before: it names its map, which decode takes from git"
"$velomark" decode build/capture.bin | tee build/decoded-after.txt
diff <(tail -n +2 build/decoded-before.txt) <(tail -n +2 build/decoded-after.txt) ||
  fail "the old capture decodes differently now"
echo "Every record decodes to the same statement as before."

step "Even without git's history, the retired entry names the deleted statement"
cp velomark-ids.json "$root/build/demo-map.json"
"$velomark" decode --trust-map --map "$root/build/demo-map.json" build/capture.bin 2>&1 | grep -e '(retired)' -e warning
