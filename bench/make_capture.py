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
# Version 1 listed the statements; version 2 has an element for each ID, free ones included.
if "ids" in idmap:
    statements = [e for e in idmap["ids"] if "file" in e and "retired" not in e]
else:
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


def earlier_fingerprint(entries):
    """The fingerprint without ordinals, which firmware in the field still sends and decode takes:
    FNV-1a over each statement's kind, ID, file and text, each followed by a NUL byte."""
    h = 2166136261
    order = {"__TRACE": 0, "__LOG": 1}
    for e in sorted(entries, key=lambda e: (order[e["kind"]], e["id"], e["file"].encode(), e.get("text", "").encode())):
        for field in (e["kind"], str(e["id"]), e["file"], e.get("text", "")):
            for c in field.encode() + b"\0":
                h = ((h ^ c) * 16777619) & 0xFFFFFFFF
    return h


fingerprint = int(idmap["fingerprint"], 16) if "fingerprint" in idmap else earlier_fingerprint(statements)
with open(sys.argv[3], "wb") as out:
    out.write(struct.pack("<II", 0x200, fingerprint))
    written = 8
    while written + len(block) <= size:
        out.write(block)
        written += len(block)
    out.write(block[: size - written])
