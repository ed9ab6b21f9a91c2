#!/usr/bin/env python3
"""Writes the assembly shapes for bench/scale.sh's asm mode.

  make_asm_tree.py tree ROOT N   N files of `gcc -S` text in 500 folders, each once as ROOT/s/...s
                                 and once, the same bytes, as ROOT/c/...c; 190 of them hold a
                                 numbered statement, one in ten a .macro block
  make_asm_tree.py big PATH MIB  one assembly file of MIB MiB: gcc -S text, ";" comments and
                                 .macro blocks, a statement on its first and its last line
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

from make_big_source import write_pieces

C_PIECES = [
    "int step_{k}(int a, int b) {{ int r = a * {k} + b; if (r > {k}) r -= b; return r ^ (a >> 3); }}\n",
    "static unsigned char buffer_{k}[64];\n"
    "void fill_{k}(unsigned n) {{ for (unsigned i = 0; i < n && i < 64; ++i) buffer_{k}[i] = (unsigned char)(i * {k}); }}\n",
    "const char *name_{k}(int v) {{ return v > {k} ? \"high {k}\" : \"low {k}\"; }}\n",
    "struct s_{k} {{ int a, b; }}; int sum_{k}(struct s_{k} *s) {{ return s->a + s->b * {k}; }}\n",
]

MACRO = (".macro SAVE_{k} reg\n"
         "\tpushl \\reg ; kept across the call\n"
         "\t__TRACE \\reg\n"
         ".endm\n")


def gcc_text(pieces):
    """`gcc -S -O2` of that many random C pieces, as lines."""
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "pool.c")
        with open(src, "w") as f:
            for k in range(pieces):
                f.write(random.choice(C_PIECES).format(k=k))
        subprocess.run(["gcc", "-S", "-O2", "-fno-asynchronous-unwind-tables", src, "-o", src + ".s"], check=True)
        with open(src + ".s") as f:
            return f.read().splitlines(keepends=True)


def tree(root, count):
    random.seed(count)
    shutil.rmtree(root, ignore_errors=True)
    lines = gcc_text(4000)
    with_statement = set(random.sample(range(count), 190))
    traces = logs = 0
    for i in range(count):
        size = random.randint(200, 6000)
        start = random.randrange(len(lines))
        text, n = [], start
        while sum(map(len, text)) < size:
            text.append(lines[n % len(lines)])
            n += 1
        if i % 10 == 0:
            text.insert(len(text) // 2, MACRO.format(k=i))
        if i in with_statement:
            if traces < 62:
                text.insert(1, "\t__TRACE 0x%x\n" % (0x40 + traces))
                traces += 1
            else:
                text.insert(1, "\t__LOG 0x%x, %%eax\n" % logs)
                logs += 1
        body = "".join(text)
        for kind in ("s", "c"):
            path = os.path.join(root, kind, "m%03d" % (i % 500), "f%06d.%s" % (i, kind))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(body)


def big(path, mib):
    random.seed(mib)
    lines = gcc_text(4000)

    def piece_of(k):
        n = random.randrange(len(lines) - 40)
        piece = "".join(lines[n:n + 40]) + "; block %d: the registers below are the caller's\n" % k
        return (piece + (MACRO.format(k=k) if k % 50 == 0 else "")).encode()

    write_pieces(path, mib << 20, b"\t__TRACE 0x40\n", b"\t__LOG 0x1, %eax\n", piece_of)


if __name__ == "__main__":
    if sys.argv[1] == "tree":
        tree(sys.argv[2], int(sys.argv[3]))
    else:
        big(sys.argv[2], int(sys.argv[3]))
