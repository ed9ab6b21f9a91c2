#!/usr/bin/env python3
"""Measures how often two branches that each add one statement give it the same ID. The example
project, numbered and committed to a git repository in a scratch folder, is branched in pairs;
each branch of a pair adds one statement of the pair's kind at a random line of a random C file
and runs velomark there. A pair collides when both new statements got the same ID.

Two shapes of the free IDs are measured: "spread", the example as it is (most IDs free), and
"clustered", where a file of statements holds all but 14 __TRACE IDs, the free ones in a few runs
after long used ones, as in a real project that has used most of its IDs. An even pick among n
free IDs collides once in n pairs.

  ./bench/collisions.py        (SEED=N, PAIRS=N, SHAPES="spread clustered"; VELOMARK=path runs
                                another build of the command)
"""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STATEMENTS = {"__TRACE": "__TRACE(0);", "__LOG": "__LOG(0, x);"}
MIN_FREE = 40
CLUSTERED_FREE = 14


def run(args, cwd, **kwargs):
    return subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def git(cwd, *args):
    return run(["git", "-c", "user.name=bench", "-c", "user.email=bench@example.invalid", *args], cwd).stdout


def command():
    if os.environ.get("VELOMARK"):
        return os.path.abspath(os.environ["VELOMARK"])
    run(["cmake", "--preset", "native"], ROOT)
    run(["cmake", "--build", "--preset", "native", "--target", "velomark"], ROOT)
    return os.path.join(ROOT, "build", "native", "cli", "velomark")


def read_map(work):
    with open(os.path.join(work, "velomark-ids.json"), encoding="utf-8") as f:
        return json.load(f)


def statements_of(idmap):
    """The map's statements: version 2 has an element for each ID, free and retired ones too."""
    if "ids" not in idmap:
        return idmap["statements"]
    return [e for e in idmap["ids"] if "file" in e and "retired" not in e]


def base_repository(scratch, velomark):
    """The example, numbered and committed with its map; returns the clone the branches live in."""
    base = os.path.join(scratch, "base")
    shutil.copytree(os.path.join(ROOT, "examples"), base)
    git(base, "init", "-q", "-b", "main")
    run([velomark], base)
    git(base, "add", "-A")
    git(base, "commit", "-qm", "numbered")
    work = os.path.join(scratch, "work")
    git(scratch, "clone", "-q", base, work)
    return work


def cluster(work, velomark):
    """Holds all but CLUSTERED_FREE __TRACE IDs in a new file, so that the free ones come in runs
    of two to four after long used runs; returns how many are free."""
    used = {e["id"] for e in statements_of(read_map(work)) if e["kind"] == "__TRACE"}
    free = [i for i in range(0x40, 0x80) if i not in used]
    runs = [free[i:i + n] for i, n in zip((4, 15, 27, 38, 47), (3, 2, 4, 3, 2))]
    keep = {i for r in runs for i in r}
    held = [i for i in free if i not in keep]
    with open(os.path.join(work, "src", "used.c"), "w", encoding="utf-8") as f:
        f.write('#include "quillwatchsupport.h"\nvoid used(void) {\n')
        f.writelines("  __TRACE(%#x);\n" % i for i in held)
        f.write("}\n")
    run([velomark], work)
    git(work, "add", "-A")
    git(work, "commit", "-qm", "most __TRACE IDs used")
    left = sorted(i for i in range(0x40, 0x80) if i not in used and i not in held)
    if len(left) != CLUSTERED_FREE:
        sys.exit("collisions: %d __TRACE IDs left free, not %d" % (len(left), CLUSTERED_FREE))
    return left


def c_files(work):
    files = []
    for folder in ("include", "src"):
        for name in sorted(os.listdir(os.path.join(work, folder))):
            if name.endswith((".c", ".h")) and not name.lower().startswith("quillwatchsupport"):
                files.append(folder + "/" + name)
    return files


def add_statement(work, velomark, branch, kind, rng, files):
    """Adds one statement on a new branch from main and numbers it; returns its ID and place.
    A line that lands in a comment or a #define is no statement: another place is drawn."""
    for _ in range(50):
        git(work, "checkout", "-q", "-f", "-B", branch, "main")
        git(work, "clean", "-qfdx")
        rel = rng.choice(files)
        with open(os.path.join(work, rel), encoding="utf-8") as f:
            lines = f.read().splitlines(keepends=True)
        at = rng.randrange(len(lines) + 1)
        lines.insert(at, STATEMENTS[kind] + "\n")
        with open(os.path.join(work, rel), "w", encoding="utf-8") as f:
            f.write("".join(lines))
        run([velomark], work)
        # The map holds no lines: the ID is the one the run wrote into the added line.
        with open(os.path.join(work, rel), encoding="utf-8") as f:
            added = f.read().splitlines()[at]
        numbered = re.fullmatch(re.escape(kind) + r"\((0x[0-9a-f]+)(, x)?\);", added)
        if numbered:
            git(work, "commit", "-qam", "one more " + kind)
            return int(numbered.group(1), 16), "%s:%d" % (rel, at + 1)
    sys.exit("collisions: no place for a statement found")


def measure(shape, seed, pairs, velomark):
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="velomark-collisions-") as scratch:
        work = base_repository(scratch, velomark)
        kinds = sorted(STATEMENTS)
        if shape == "clustered":
            left = cluster(work, velomark)
            kinds = ["__TRACE"]
        idmap = read_map(work)
        free = {kind: r["last"] - r["first"] + 1 - len({e["id"] for e in statements_of(idmap) if e["kind"] == kind})
                for kind, r in idmap["ranges"].items()}
        if shape == "spread" and min(free.values()) < MIN_FREE:
            sys.exit("collisions: the base project has fewer than %d free IDs of a kind: %s" % (MIN_FREE, free))
        files = c_files(work)
        print("collisions: %s, seed %d, %d pairs on the example (%s), %s" %
              (shape, seed, pairs, ", ".join("%d free %s IDs" % (free[k], k) for k in kinds), velomark))
        if shape == "clustered":
            print("  free __TRACE IDs: %s" % " ".join("%#x" % i for i in left))
        collided = 0
        for pair in range(pairs):
            kind = rng.choice(kinds)
            a, where_a = add_statement(work, velomark, "a%d" % pair, kind, rng, files)
            b, where_b = add_statement(work, velomark, "b%d" % pair, kind, rng, files)
            if a == b:
                collided += 1
                if collided <= 5:
                    print("  pair %d: %s %#x at %s and at %s" % (pair, kind, a, where_a, where_b))
        if shape == "clustered":
            even = 1.0 / free["__TRACE"]
            print("collisions: %d of %d pairs, %.3f, %.2f x the even pick's %.3f (goal: at most 1.3 x)" %
                  (collided, pairs, collided / pairs, collided / pairs / even, even))
        else:
            print("collisions: %d of %d pairs (goal: at most %d)" % (collided, pairs, pairs // 10))


def main():
    seed = int(os.environ.get("SEED", "1"))
    pairs = int(os.environ.get("PAIRS", "200"))
    velomark = command()
    for shape in os.environ.get("SHAPES", "spread clustered").split():
        measure(shape, seed, pairs, velomark)


if __name__ == "__main__":
    main()
