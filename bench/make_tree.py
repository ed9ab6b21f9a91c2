#!/usr/bin/env python3
"""Writes a numbered project of N small C files for bench/scale.sh's no-op runs: half headers,
half sources in 500 folders, realistic C text of 200 bytes to 2 KiB each, 190 statements in all
(62 __TRACE, 128 __LOG, each with its own ID, so the tree is numbered already), a compilation
database for every source and one small object for every other source."""
import json
import os
import random
import shutil
import subprocess
import sys

LINES = [
    "static int step_{k}(int a) {{",
    "  return a * {k} + 1; /* scaled */",
    "}}",
    "// register map {k}",
    "#define REG_{k} (*(volatile unsigned *)0x{k:x}u)",
]


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    random.seed(count)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(os.path.join(root, "build", "obj"))
    stub = os.path.join(root, "build", "stub.o")
    with open(os.path.join(root, "build", "stub.c"), "w") as f:
        f.write("int stub;\n")
    subprocess.run(["gcc", "-m32", "-c", os.path.join(root, "build", "stub.c"), "-o", stub], check=True)
    with_statement = set(random.sample(range(count), 190))
    traces = logs = links = 0
    entries = []
    for i in range(count):
        source = i % 2 == 1
        rel = os.path.join("src" if source else "include", "m%03d" % (i % 500), "f%06d%s" % (i, ".c" if source else ".h"))
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        size, text, k = random.randint(200, 2200), [], 0
        while sum(map(len, text)) < size:
            text.append(random.choice(LINES).format(k=k) + "\n")
            k += 1
        if i in with_statement:
            if traces < 62:
                text.insert(1, "void t%d(void) { __TRACE(0x%x); }\n" % (i, 0x40 + traces))
                traces += 1
            else:
                text.insert(1, "void l%d(int x) { __LOG(0x%x, x); }\n" % (i, logs))
                logs += 1
        with open(path, "w") as f:
            f.write("".join(text))
        if source:
            obj = "build/obj/%06d.o" % i
            entries.append({"directory": os.path.abspath(root), "file": rel, "output": obj,
                            "arguments": ["gcc", "-m32", "-c", rel, "-o", obj]})
            if i % 4 == 1:
                # A file system allows some 65,000 links to one file: a fresh copy for each 60,000.
                links += 1
                if links % 60000 == 0:
                    stub = os.path.join(root, "build", "stub-%d.o" % (links // 60000))
                    shutil.copyfile(os.path.join(root, "build", "stub.o"), stub)
                os.link(stub, os.path.join(root, obj))
    with open(os.path.join(root, "build", "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)


if __name__ == "__main__":
    main()
