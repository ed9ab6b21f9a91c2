#!/usr/bin/env python3
"""make_capture.py MAP SIZE_MIB OUT: a capture as the example's trace port writes it, of SIZE_MIB
MiB: the map's fingerprint record, then __TRACE and __LOG records of the map's statements in a
fixed pseudo-random order, every 1000th an ID that no statement holds."""
import json
import random
import struct
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    idmap = json.load(f)
size = int(sys.argv[2]) << 20
statements = idmap["statements"]
rng = random.Random(22)
words = []
while len(words) < (1 << 18):  # one MiB of words, repeated
    if len(words) % 1000 == 999:
        words.append(0x7F if not any(s["kind"] == "__TRACE" and s["id"] == 0x7F for s in statements) else 0x3F)
        continue
    s = rng.choice(statements)
    if s["kind"] == "__TRACE":
        words.append(s["id"])
    else:
        words += [0x100 | s["id"], rng.getrandbits(rng.choice((4, 12, 32)))]
block = struct.pack(f"<{1 << 18}I", *words[: 1 << 18])
fingerprint = int(idmap.get("fingerprint", "0x0"), 16)
with open(sys.argv[3], "wb") as out:
    out.write(struct.pack("<II", 0x200, fingerprint))
    written = 8
    while written + len(block) <= size:
        out.write(block)
        written += len(block)
    out.write(block[: size - written])
