#!/usr/bin/env bash
# Times velomark as a whole process on a project of 5,000 headers and 5,000 sources against cat of
# the same files, its harvesting of 5,000 objects against nm -g, its peak memory on one big
# source, and its scan of one 64 MiB source against rg -j1. Generated data lives in build/bench;
# set VELOMARK to time another build of the command.
#
#   ./bench/scale.sh [scan|harvest|memory|noop|gitnoop|bigfile|paths|alternate|threads|asm|objects|firstrun|million ...]
#   (default: all but million; RUNS=7 runs each, median)
#
# noop times the command's own numbering as a pre-build step on numbered trees of 10,000 and
# 100,000 small files (bench/make_tree.py): a run without edits with and without the state file,
# a run after an edit of one file, a run over one file, a full run without state at -j 1 and on all cores, against a
# one-thread loop that opens, reads and closes every file (bench/read_loop.c), a find walk and rg.
#
# gitnoop times the no-op on a copy of the tree of 100,000 files in a git work tree, everything
# committed, whose .gitignore names the build folder and a folder of 100 generated copies: with the
# state, with --no-ignore, without state (git is asked at every run), and after a change of the
# .gitignore (git asked once), against the same no-op on the tree outside git.
#
# paths times `-p build src include` against `-p build` over the same 100,000 files; alternate
# times runs over one file and whole runs in turn, each against the no-op; threads times the
# default -j against fixed ones, and under `taskset -c 0-3`. These give ratios of interleaved
# pairs: the median and the range of the ratios.
#
# asm times a tree of 10,000 files of gcc -S text named .s against the same bytes named .c, and one
# 64 MiB assembly file against rg -j1 (bench/make_asm_tree.py); objects times a whole run that
# reads 25,000 small objects of sources outside the project against the read loop over them
# (bench/make_objects.py); firstrun times the first numbering of 1,000 files, 190 of them
# rewritten, against cp -r of the tree, each from a fresh copy written to disk first.
#
# million writes a tree of 1,000,000 files (some 1.2 GiB, three minutes, on demand only) and gives
# the time and peak memory of its no-op and of its run without state.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-7}
modes=("$@")
all_modes=(scan harvest memory noop gitnoop bigfile paths alternate threads asm objects firstrun million)
[ ${#modes[@]} -gt 0 ] || modes=("${all_modes[@]:0:${#all_modes[@]}-1}")
for mode in "${modes[@]}"; do
  case " ${all_modes[*]} " in
    *" $mode "*) ;;
    *) echo "scale: unknown mode $mode (${all_modes[*]})" >&2; exit 2 ;;
  esac
done

if [ -z "${VELOMARK:-}" ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native --target velomark >/dev/null
  VELOMARK=$root/build/native/cli/velomark
fi
velomark=$(realpath "$VELOMARK")

bench=$root/build/bench
proj=$bench/project
all=$bench/build-all    # a database and objects for every source
half=$bench/build-half  # the same database; objects for the even-numbered half only

# The project is made once; it is made again when the generator changes. Only scan, harvest and
# memory need it.
project() {
  stamp=$(cat bench/make_project.py examples/include/quillwatchsupport.h | sha1sum | cut -c1-12)
  if [ "$(cat "$bench/ready" 2>/dev/null)" != "$stamp" ]; then
    echo "scale: writing the project to build/bench (10,000 files) and compiling its 5,000 sources"
    # Only the project's own folders: the trees of the other modes (one of a million files) stay.
    rm -rf "$proj" "$all" "$half"
    python3 bench/make_project.py "$proj" --trace-header examples/include/quillwatchsupport.h \
      --build-all "$all" --build-half "$half"
    # Number every statement once, then compile what that left. The project lies in this work
    # tree: until its map is there, it is named.
    (cd "$proj" && "$velomark" --project-dir . >/dev/null)
    (cd "$proj" && find src -name '*.c' | sort | while read -r src; do
       base=$(basename "$src" .c)
       printf '%s\n%s\n' "$src" "$all/obj/$base.o"
     done | xargs -d '\n' -P2 -n2 sh -c 'gcc -m32 -ffreestanding -Itrace -c "$0" -o "$1"')
    for obj in "$all"/obj/s*[02468].o; do ln "$obj" "$half/obj/"; done
    echo "$stamp" >"$bench/ready"
  fi
  (cd "$proj" && find include src -name '*.[ch]' | sort) >"$bench/files.lst"
  find "$all/obj" -name '*.o' | sort >"$bench/objects.lst"
  # What a scan run reads: the headers, the sources without objects, the objects of the others.
  { grep '^include/' "$bench/files.lst"; grep '[13579]\.c$' "$bench/files.lst"; ls "$half"/obj/*.o; } >"$bench/read.lst"

  # Every object up to date again: a scan run rewrites the sources that have none.
  find "$all/obj" -name '*.o' -exec touch {} +
}
for mode in "${modes[@]}"; do
  case $mode in scan | harvest | memory) project; break ;; esac
done

# The shell's own clock, in ns: a date process at each end would add its start, some 3 ms here, to
# every time, which weighs most on the shortest commands.
now() { local us=${EPOCHREALTIME/[.,]/}; now_ns=${us}000; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.0f ms", ns / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Times the commands in turn, after a run of each to warm the cache; prints their medians in ns.
race() {
  local command s times=()
  for command; do $command; done
  for ((i = 0; i < runs; i++)); do
    for command; do
      now; s=$now_ns; $command; now; times+=("$command $((now_ns - s))")
    done
  done
  for command; do printf '%s\n' "${times[@]}" | sed -n "s/^$command //p" | median; done | xargs
}

# Runs A and B in turn, after a run of each; prints the median of the ratios A/B, their lowest and
# highest, and A's and B's medians in ns. `before`, when set, names a command run untimed before
# each of them.
pair() {
  local a=$1 b=$2 s ta tb ratios=() as=() bs=() before=${before:-:}
  $before; $a; $before; $b
  for ((i = 0; i < runs; i++)); do
    $before; now; s=$now_ns; $a; now; ta=$((now_ns - s))
    $before; now; s=$now_ns; $b; now; tb=$((now_ns - s))
    ratios+=("$(ratio "$ta" "$tb")"); as+=("$ta"); bs+=("$tb")
  done
  local sorted
  sorted=$(printf '%s\n' "${ratios[@]}" | sort -g)
  echo "$(median <<<"$sorted") $(head -1 <<<"$sorted") $(tail -1 <<<"$sorted")" \
    "$(printf '%s\n' "${as[@]}" | median) $(printf '%s\n' "${bs[@]}" | median)"
}
# A pair's line: "name  A ms / B ms = median ratio (lowest-highest)".
pair_line() {
  local name=$1 goal=$2 r lo hi a b
  read -r r lo hi a b
  printf '  %-44s %s / %s = %s (%s-%s)%s\n' "$name" "$(ms "$a")" "$(ms "$b")" "$r" "$lo" "$hi" "${goal:+ (goal $goal)}"
}

velomark_half() { (cd "$proj" && "$velomark" -p "$half" >/dev/null); }
cat_project() { (cd "$proj" && xargs -d '\n' cat <"$bench/files.lst" >/dev/null); }
cat_read() { (cd "$proj" && xargs -d '\n' cat <"$bench/read.lst" >/dev/null); }
velomark_objects() { (cd "$proj" && "$velomark" -p "$all" src >/dev/null); }
nm_objects() { xargs -d '\n' nm -g <"$bench/objects.lst" >/dev/null; }

scan() {
  local size
  size=$(cd "$proj" && xargs -d '\n' stat -c %s <"$bench/files.lst" | awk '{ s += $1 } END { print s }')
  echo "scan: velomark -p on 5,000 headers and 5,000 sources ($((size >> 20)) MiB; objects for 2,500 sources)"
  read -r v c r < <(race velomark_half cat_project cat_read)
  echo "  velomark -p $(ms "$v"), cat $(ms "$c"): velomark/cat = $(ratio "$v" "$c") (goal: at most 2)"
  echo "  against cat of just what it reads (headers, sources without objects, objects): $(ms "$r"), $(ratio "$v" "$r")"
}

harvest() {
  echo "harvest: velomark -p on the 5,000 sources, every one up to date, against nm -g on their objects"
  read -r v n < <(race velomark_objects nm_objects)
  echo "  velomark -p $(ms "$v"), nm -g $(ms "$n"): velomark/nm = $(ratio "$v" "$n") (goal: at most 1)"
}

# Peak resident memory of velomark numbering one source of the given size (two statements, one
# at each end, so that the whole file is copied).
peak_kib() {
  local dir=$bench/memory
  rm -rf "$dir" && mkdir -p "$dir"
  python3 - "$dir/big.c" "$1" "$proj/src/g01/s0001.c" <<'PY'
import sys
path, size, sample = sys.argv[1], int(sys.argv[2]) << 20, open(sys.argv[3], "rb").read()
with open(path, "wb") as f:
    f.write(b"void first(void) { __TRACE(0); }\n")
    chunk = sample * (max(1, (1 << 20) // len(sample)))
    written = 0
    while written < size:
        f.write(chunk)
        written += len(chunk)
    f.write(b"void last(int v) { __LOG(0, v); }\n")
PY
  /usr/bin/time -f %M -o "$dir/peak" "$velomark" --project-dir "$dir" "$dir/big.c" >/dev/null
  cat "$dir/peak"
  rm -rf "$dir"
}

memory() {
  echo "memory: peak resident size of velomark numbering one source"
  local small big project
  small=$(peak_kib 100)
  big=$(peak_kib 1024)
  /usr/bin/time -f %M -o "$bench/peak" "$velomark" --project-dir "$proj" -p "$half" "$proj" >/dev/null
  project=$(cat "$bench/peak")
  echo "  100 MiB source: $small KiB; 1 GiB source: $big KiB; difference $((big - small)) KiB"
  echo "  (velomark -p on the whole project: $project KiB)"
}

noop_tree() {
  local n=$1 tree=$bench/tree-$1
  if [ "$(cat "$tree/ready" 2>/dev/null)" != "$(sha1sum <bench/make_tree.py | cut -c1-12)" ]; then
    echo "noop: writing $n files to $tree"
    python3 bench/make_tree.py "$tree" "$n"
    sha1sum <bench/make_tree.py | cut -c1-12 >"$tree/ready"
  fi
  (cd "$tree" && "$velomark" --project-dir . -p build >/dev/null 2>&1)
}

noop() {
  local n tree list reader=$bench/read_loop
  # Not cat: it maps a buffer for every file, a cost of its own that flatters the ratio.
  if [ ! -x "$reader" ] || [ bench/read_loop.c -nt "$reader" ]; then
    mkdir -p "$bench" && cc -O2 -o "$reader" bench/read_loop.c
  fi
  for n in 10000 100000; do
    noop_tree "$n"
    tree=$bench/tree-$n
    list=$bench/tree-$n.files
    (cd "$tree" && find include src -type f -print0) >"$list"
    edited=$(cd "$tree" && find src -name '*.c' | sort | sed -n 1p)
    with_state() { (cd "$tree" && "$velomark" -p build >/dev/null 2>&1); }
    without_state() { (cd "$tree" && "$velomark" -p build --no-state >/dev/null 2>&1); }
    one_edit() { (cd "$tree" && echo "/* edited */" >>"$edited" && "$velomark" -p build >/dev/null 2>&1); }
    # A run over one file after a run over that file: the whole project is read all the same.
    one_file() { (cd "$tree" && "$velomark" -p build "$edited" >/dev/null 2>&1); }
    full_j1() { (cd "$tree" && rm -f build/.velomark-state && "$velomark" -p build -j 1 >/dev/null 2>&1); }
    full_all() { (cd "$tree" && rm -f build/.velomark-state && "$velomark" -p build >/dev/null 2>&1); }
    read_all() { (cd "$tree" && "$reader" "$list"); }
    find_walk() { (cd "$tree" && find include src -printf '%s %T@\n' >/dev/null); }
    rg_j1() { (cd "$tree" && rg -j1 -c '__(TRACE|LOG)' include src >/dev/null); }
    rg_all() { (cd "$tree" && rg -c '__(TRACE|LOG)' include src >/dev/null); }
    read -r ws wo ed f1 fa rd f r1 ra < <(race with_state without_state one_edit full_j1 full_all read_all find_walk rg_j1 rg_all)
    one_file
    read -r of ws2 < <(race one_file with_state)
    with_state
    peak=$(cd "$tree" && /usr/bin/time -f %M "$velomark" -p build 2>&1 >/dev/null | tail -1)
    echo "noop: $n files ($(nproc) cores), medians of $runs"
    echo "  no-op with state      $(ms "$ws")  /read loop $(ratio "$ws" "$rd") (goal 0.08)  /find $(ratio "$ws" "$f") (goal 1.5)"
    echo "  no-op without state   $(ms "$wo")  /read loop $(ratio "$wo" "$rd")"
    echo "  one file edited       $(ms "$ed")  - no-op $(ms "$((ed - ws))")"
    echo "  one-file run (PATH)   $(ms "$of")  - no-op $(ms "$((of - ws2))") (goal: that file's scan)"
    echo "  full, -j 1            $(ms "$f1")  /rg -j1 $(ratio "$f1" "$r1") (goal below 1)"
    echo "  full, all cores       $(ms "$fa")  /rg $(ratio "$fa" "$ra") (goal 1.5)"
    echo "  read loop $(ms "$rd"), find -printf $(ms "$f"), rg -j1 $(ms "$r1"), rg $(ms "$ra")"
    echo "  peak memory of a no-op with state: $((peak / 1024)) MiB (goal 64)"
  done
}

git_tree() {
  local n=$1 tree=$bench/tree-$1 git=$bench/gittree-$1
  noop_tree "$n"
  if [ "$(cat "$git/ready" 2>/dev/null)" != "$(cat "$tree/ready")" ]; then
    echo "gitnoop: copying $tree into a git work tree"
    rm -rf "$git" && cp -a "$tree" "$git" && rm "$git/ready"
    mkdir -p "$git/gen"
    (cd "$git" && find src -name '*.c' | sort | sed -n 1,100p | while read -r f; do cp "$f" "gen/$(basename "$f")"; done)
    sed -i "s|\"directory\": \"$tree\"|\"directory\": \"$git\"|" "$git/build/compile_commands.json"
    printf '/build/\n/gen/\n*.bak\n' >"$git/.gitignore"
    (cd "$git" && git init -q && git add -A &&
       git -c user.name=bench -c user.email=bench@example.com -c commit.gpgsign=false commit -qm tree)
    cat "$tree/ready" >"$git/ready"
  fi
  (cd "$git" && "$velomark" -p build >/dev/null 2>&1)
}

gitnoop() {
  local n=100000 tree git reader=$bench/read_loop
  if [ ! -x "$reader" ] || [ bench/read_loop.c -nt "$reader" ]; then
    mkdir -p "$bench" && cc -O2 -o "$reader" bench/read_loop.c
  fi
  git_tree "$n"
  tree=$bench/tree-$n
  git=$bench/gittree-$n
  (cd "$tree" && find include src -type f -print0) >"$bench/tree-$n.files"
  # Runs that leave out nothing keep states of their own, so that the runs in turn do not undo
  # each other's. The tree outside git lies in this work tree's build folder: --no-ignore.
  plain() { (cd "$tree" && "$velomark" -p build --no-ignore --state build/state-no-ignore >/dev/null 2>&1); }
  in_git() { (cd "$git" && "$velomark" -p build >/dev/null 2>&1); }
  no_ignore() { (cd "$git" && "$velomark" -p build --no-ignore --state build/state-no-ignore >/dev/null 2>&1); }
  asked() { (cd "$git" && "$velomark" -p build --no-state >/dev/null 2>&1); }
  plain_no_state() { (cd "$tree" && "$velomark" -p build --no-state --no-ignore >/dev/null 2>&1); }
  rules_changed() { (cd "$git" && touch .gitignore && "$velomark" -p build >/dev/null 2>&1); }
  ls_files() { (cd "$git" && git ls-files -z --others --ignored --exclude-standard --directory >/dev/null); }
  read_all() { (cd "$tree" && "$reader" "$bench/tree-$n.files"); }
  read -r p g i a pn rc l rd < <(race plain in_git no_ignore asked plain_no_state rules_changed ls_files read_all)
  in_git
  echo "gitnoop: $n files, in a git work tree with a .gitignore and without git ($(nproc) cores), medians of $runs"
  echo "  no-op, state, without git            $(ms "$p")  /read loop $(ratio "$p" "$rd")"
  echo "  no-op, state, in git                 $(ms "$g")  /read loop $(ratio "$g" "$rd") (goal 0.15), $(ms "$((g - p))") more"
  echo "  no-op, state, in git, --no-ignore    $(ms "$i")"
  echo "  no-op, --no-state, without git       $(ms "$pn")"
  echo "  no-op, --no-state, in git            $(ms "$a"), $(ms "$((a - pn))") more (git is asked at every run)"
  echo "  after touch .gitignore, state, in git $(ms "$rc"), $(ms "$((rc - g))") more (git is asked again)"
  echo "  git ls-files --others --ignored --directory $(ms "$l"), read loop $(ms "$rd")"
}

# One 64 MiB C source of functions, comments and #define lines, a statement on its first and on
# its last line: the whole text is scanned and its lines counted.
bigfile() {
  local dir=$bench/bigfile
  if [ "$(cat "$dir/ready" 2>/dev/null)" != "$(sha1sum <bench/make_big_source.py | cut -c1-12)" ]; then
    echo "bigfile: writing a 64 MiB source to $dir"
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/make_big_source.py "$dir/big.c" 64
    sha1sum <bench/make_big_source.py | cut -c1-12 >"$dir/ready"
  fi
  velomark_big() { "$velomark" --project-dir "$dir" --no-map "$dir/big.c" >/dev/null; }
  rg_big() { rg -j1 -c '__(TRACE|LOG)' "$dir/big.c" >/dev/null; }
  read -r v r < <(race velomark_big rg_big)
  echo "bigfile: velomark --no-map on one 64 MiB C source against rg -j1 -c '__(TRACE|LOG)', medians of $runs"
  echo "  velomark $(ms "$v"), rg -j1 $(ms "$r"): velomark/rg = $(ratio "$v" "$r") (goal: at most 0.5)"
}

tree_in_bench() {
  noop_tree 100000
  tree=$bench/tree-100000
}

paths() {
  tree_in_bench
  several() { (cd "$tree" && "$velomark" -p build src include >/dev/null 2>&1); }
  whole() { (cd "$tree" && "$velomark" -p build >/dev/null 2>&1); }
  several_full() { (cd "$tree" && "$velomark" -p build --no-state src include >/dev/null 2>&1); }
  whole_full() { (cd "$tree" && "$velomark" -p build --no-state >/dev/null 2>&1); }
  echo "paths: velomark -p build src include against velomark -p build, 100,000 files ($(nproc) cores), $runs pairs"
  pair several whole | pair_line "no-op" 1.1
  pair several_full whole_full | pair_line "every file read (--no-state)" 1.1
}

# Whole runs and runs over one file or one folder in turn: each costs what a no-op costs.
alternate() {
  tree_in_bench
  local files=() f
  mapfile -t files < <(cd "$tree" && find src -name '*.c' | sort | sed -n '1p;5000p;20000p')
  whole() { (cd "$tree" && "$velomark" -p build >/dev/null 2>&1); }
  echo "alternate: runs over one file or folder, each after a whole run, against a whole no-op, 100,000 files, $runs pairs"
  for f in "${files[@]}" src/m001; do
    one() { (cd "$tree" && "$velomark" -p build "$f" >/dev/null 2>&1 && "$velomark" -p build >/dev/null 2>&1); }
    twice() { whole; whole; }
    pair one twice | pair_line "$f then whole / two whole" 1.05
  done
}

threads() {
  tree_in_bench
  local j
  echo "threads: the default -j against fixed ones, 100,000 files ($(nproc) cores, default: the processors it may use, at most 16), $runs pairs"
  default_noop() { (cd "$tree" && "$velomark" -p build >/dev/null 2>&1); }
  default_full() { (cd "$tree" && "$velomark" -p build --no-state >/dev/null 2>&1); }
  for j in 4 8 16; do
    fixed_noop() { (cd "$tree" && "$velomark" -p build -j "$j" >/dev/null 2>&1); }
    fixed_full() { (cd "$tree" && "$velomark" -p build --no-state -j "$j" >/dev/null 2>&1); }
    pair default_noop fixed_noop | pair_line "no-op, default / -j $j" 1
    pair default_full fixed_full | pair_line "--no-state, default / -j $j" 1
  done
  quad() { (cd "$tree" && taskset -c 0-3 "$velomark" -p build --no-state >/dev/null 2>&1); }
  quad_j4() { (cd "$tree" && taskset -c 0-3 "$velomark" -p build --no-state -j 4 >/dev/null 2>&1); }
  pair quad quad_j4 | pair_line "--no-state under taskset -c 0-3, default / -j 4" 1
  local cpu
  cpu=$(cd "$tree" && /usr/bin/time -f '%U %S %e' "$velomark" -p build --no-state 2>&1 >/dev/null | tail -1)
  echo "  --no-state, default: $(awk '{ printf "%.2f s of processor time in %.2f s", $1 + $2, $3 }' <<<"$cpu")"
}

million() {
  local n=1000000 tree=$bench/tree-1000000 line
  noop_tree "$n"
  measure() { (cd "$tree" && /usr/bin/time -f '%e %M' "$velomark" -p build "$@" 2>&1 >/dev/null | tail -1); }
  echo "million: $n files ($(nproc) cores), medians of $runs"
  for args in "" "--no-state"; do
    line=$(for ((i = 0; i < runs; i++)); do measure $args; done | sort -n | sed -n "$(((runs + 1) / 2))p")
    # shellcheck disable=SC2086
    awk -v what="${args:-no-op}" '{ printf "  %-12s %.2f s, peak %d MiB\n", what, $1, $2 / 1024 }' <<<"$line"
  done
  echo "  (goals: the no-op at most 0.6 s, peak memory at most 256 MiB)"
}

# Assembly against C: a tree of gcc -S text named .s, against the same bytes named .c, full runs
# without state; and one 64 MiB assembly file against rg -j1.
asm() {
  local dir=$bench/asm stamp
  stamp=$(sha1sum <bench/make_asm_tree.py | cut -c1-12)
  if [ "$(cat "$dir/ready" 2>/dev/null)" != "$stamp" ]; then
    echo "asm: writing 10,000 assembly files twice and a 64 MiB assembly file to $dir"
    rm -rf "$dir" && mkdir -p "$dir/big"
    python3 bench/make_asm_tree.py tree "$dir/tree" 10000
    python3 bench/make_asm_tree.py big "$dir/big/big.s" 64
    echo "$stamp" >"$dir/ready"
  fi
  asm_tree_j1() { (cd "$dir/tree" && "$velomark" --project-dir s --no-state --no-map --no-ignore -j 1 s >/dev/null 2>&1); }
  c_tree_j1() { (cd "$dir/tree" && "$velomark" --project-dir c --no-state --no-map --no-ignore -j 1 c >/dev/null 2>&1); }
  asm_tree() { (cd "$dir/tree" && "$velomark" --project-dir s --no-state --no-map --no-ignore s >/dev/null 2>&1); }
  c_tree() { (cd "$dir/tree" && "$velomark" --project-dir c --no-state --no-map --no-ignore c >/dev/null 2>&1); }
  big_j1() { "$velomark" --project-dir "$dir/big" --no-state --no-map --no-ignore -j 1 "$dir/big/big.s" >/dev/null 2>&1; }
  big_all() { "$velomark" --project-dir "$dir/big" --no-state --no-map --no-ignore "$dir/big/big.s" >/dev/null 2>&1; }
  rg_big() { rg -j1 -c '__(TRACE|LOG)' "$dir/big/big.s" >/dev/null; }
  echo "asm: full runs without state, $runs pairs"
  pair asm_tree_j1 c_tree_j1 | pair_line "10,000 files .s / the same named .c, -j 1" 1.1
  pair asm_tree c_tree | pair_line "10,000 files .s / the same named .c, all cores" 1.1
  pair big_j1 rg_big | pair_line "64 MiB .s, -j 1 / rg -j1" 1.0
  pair big_all rg_big | pair_line "64 MiB .s, all cores / rg -j1" ""
}

# Harvest: a whole run whose database names 25,000 sources outside the project, each with a small
# object of its own, against the read loop over those objects; and the same run with a database
# that names no objects, for what the run costs besides (process, database, walk).
objects() {
  local dir=$bench/objects n=25000 reader=$bench/read_loop stamp
  stamp=$(sha1sum <bench/make_objects.py | cut -c1-12)
  if [ "$(cat "$dir/ready" 2>/dev/null)" != "$stamp" ]; then
    echo "objects: writing $n sources and their objects to $dir"
    python3 bench/make_objects.py "$dir" "$n"
    echo "$stamp" >"$dir/ready"
  fi
  if [ ! -x "$reader" ] || [ bench/read_loop.c -nt "$reader" ]; then cc -O2 -o "$reader" bench/read_loop.c; fi
  find "$dir/project/build/obj" -name '*.o' -print0 >"$dir/objects.lst"
  harvest_all() { (cd "$dir/project" && "$velomark" --project-dir . -p build --no-state --no-map --no-ignore >/dev/null 2>&1); }
  harvest_j1() { (cd "$dir/project" && "$velomark" --project-dir . -p build --no-state --no-map --no-ignore -j 1 >/dev/null 2>&1); }
  no_objects() { (cd "$dir/project" && "$velomark" --project-dir . -p build-none --no-state --no-map --no-ignore >/dev/null 2>&1); }
  read_objects() { "$reader" "$dir/objects.lst"; }
  echo "objects: whole runs reading $n objects of sources outside the project, $runs pairs"
  pair harvest_all read_objects | pair_line "run / read loop over the objects" 1.5
  pair harvest_j1 read_objects | pair_line "run at -j 1 / read loop over the objects" ""
  pair no_objects read_objects | pair_line "run naming no objects / read loop" ""
}

# First numbering: a run over 1,000 files of which 190 hold a statement without its ID (each is
# rewritten, with its backup, every copy and folder flushed), against cp -r of the same tree. Each
# round starts from a fresh copy of the tree, written to disk first and not timed.
firstrun() {
  local dir=$bench/firstrun n=1000
  if [ "$(cat "$dir/ready" 2>/dev/null)" != "$(sha1sum <bench/make_tree.py | cut -c1-12)" ]; then
    echo "firstrun: writing $n files to $dir"
    rm -rf "$dir" && mkdir -p "$dir"
    python3 bench/make_tree.py "$dir/pristine" "$n"
    find "$dir/pristine" -name '*.[ch]' -exec sed -i 's/__TRACE(0x[0-9a-f]*)/__TRACE(0)/; s/__LOG(0x[0-9a-f]*,/__LOG(0,/' {} +
    sha1sum <bench/make_tree.py | cut -c1-12 >"$dir/ready"
  fi
  fresh() { rm -rf "$dir/work" "$dir/copy" && cp -a "$dir/pristine" "$dir/work" && sync -f "$dir"; }
  number() { (cd "$dir/work" && "$velomark" --project-dir . -p build --no-ignore >/dev/null 2>&1); }
  copy() { cp -r "$dir/pristine" "$dir/copy"; }
  echo "firstrun: $n files, 190 of them rewritten, against cp -r of the tree, each from a fresh tree, $runs pairs"
  before=fresh pair number copy | pair_line "first numbering / cp -r" 1.0
  rm -rf "$dir/work" "$dir/copy"
}

for mode in "${modes[@]}"; do $mode; done
