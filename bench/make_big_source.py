#!/usr/bin/env python3
"""Writes one big C source for bench/scale.sh's bigfile run: realistic lines (functions, block and
line comments, #define lines) up to the given size in MiB, with one statement on the first line and
one on the last, so that the whole file is scanned and counted."""
import random
import sys

# Each piece is whole, so that no comment stays open across pieces.
PIECES = [
    "static int step_{k}(int a, int b) {{\n"
    "  /* scale the reading by the calibration factor {k} */\n"
    "  int r = a * {k} + b; // rounded towards zero\n"
    "  if (r > 0x{k:x}) r -= b;\n"
    "  return r;\n"
    "}}\n\n",
    "/*\n"
    " * Register block {k}: the bits below are written once at reset and\n"
    " * read back by the watchdog; see the board notes.\n"
    " */\n",
    "#define REG_{k} (*(volatile unsigned *)0x{k:x}u)\n",
    "#define MASK_{k}(x) (((x) >> 3) & 0x1f)\n",
    "// buffer_{k}: filled by the interrupt handler\n"
    "static unsigned char buffer_{k}[64];\n",
]


def main():
    path, mib = sys.argv[1], int(sys.argv[2])
    random.seed(mib)
    size = mib << 20
    first = b"void first(void) { __TRACE(0x40); }\n"
    last = b"void last(int v) { __LOG(0x1, v); }\n"
    write_pieces(path, size, first, last, lambda k: random.choice(PIECES).format(k=k).encode())


def write_pieces(path, size, first, last, piece_of):
    """`first`, then piece_of(0), piece_of(1)... as long as they fit, then `last`: `size` bytes at most."""
    with open(path, "wb") as f:
        f.write(first)
        written, k = len(first), 0
        while True:
            piece = piece_of(k)
            k += 1
            if written + len(piece) + len(last) > size:
                break
            f.write(piece)
            written += len(piece)
        f.write(last)

if __name__ == "__main__":
    main()
