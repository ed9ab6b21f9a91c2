#!/usr/bin/env python3
"""Writes the harvest shape for bench/scale.sh's objects mode: a project of one source whose
compilation database also names N sources outside it (ROOT/lib), each with its own small 32-bit
object in ROOT/project/build/obj, 1 KiB to 3 KiB each, one in ten naming an ID; and the same
database naming no objects in ROOT/project/build-none.

  make_objects.py ROOT N
"""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile


def objects(count):
    """A few dozen distinct objects, compiled once, to be copied."""
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        for k in range(40):
            src = os.path.join(tmp, "o%d.c" % k)
            with open(src, "w") as f:
                for j in range(1 + k % 12):
                    f.write("int v%d_%d(int a) { return a * %d + %d; }\n" % (k, j, k, j))
                if k % 10 == 0:
                    f.write('void t%d(void) { __asm__ volatile(".globl __TRACE_%d\\n__TRACE_%d:"); }\n' % (k, 0x40 + k, 0x40 + k))
            subprocess.run(["gcc", "-m32", "-O1", "-c", src, "-o", src + ".o"], check=True)
            with open(src + ".o", "rb") as f:
                made.append(f.read())
    return made


def main():
    root, count = sys.argv[1], int(sys.argv[2])
    random.seed(count)
    shutil.rmtree(root, ignore_errors=True)
    project = os.path.join(root, "project")
    os.makedirs(os.path.join(project, "build", "obj"))
    os.makedirs(os.path.join(project, "build-none"))
    with open(os.path.join(project, "a.c"), "w") as f:
        f.write("void a(void) { __TRACE(0x7f); }\n")
    pool = objects(count)
    entries = []
    for i in range(count):
        rel = os.path.join("lib", "d%03d" % (i % 250), "s%06d.c" % i)
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), "w") as f:
            f.write("int s%d;\n" % i)
        obj = os.path.join("obj", "s%06d.o" % i)
        with open(os.path.join(project, "build", obj), "wb") as f:
            f.write(random.choice(pool))
        entries.append({"directory": os.path.abspath(root), "file": rel, "output": os.path.join(project, "build", obj),
                        "arguments": ["gcc", "-m32", "-c", rel]})
    with open(os.path.join(project, "build", "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)
    for e in entries:
        del e["output"]
    with open(os.path.join(project, "build-none", "compile_commands.json"), "w") as f:
        json.dump(entries, f, indent=1)


if __name__ == "__main__":
    main()
