#!/usr/bin/env python3
"""Writes a large firmware-like project for bench/scale.sh: headers and sources of real C text of
varied length (the machine's own system headers), statements in a few of them, and compilation
databases for all of its sources and for half of them."""
import argparse
import bisect
import json
import math
import os
import random
import re
import shutil

HEADER_ROOTS = ["/usr/include"]
SKIP = re.compile(r"/c\+\+/|/python|/llvm|/clang")
DIRECTIVE = re.compile(rb"^\s*#\s*(if|ifdef|ifndef|endif)\b", re.M)


def balanced(text):
    """True when the text's #if and #endif lines pair up, so it can sit inside an "#if 0" block."""
    depth = 0
    for m in DIRECTIVE.finditer(text):
        depth += -1 if m.group(1) == b"endif" else 1
        if depth < 0:
            return False
    return depth == 0


def filler_pool():
    """Whole system headers of at most 64 KiB, free of statements and with balanced #if lines."""
    pool = []
    for root in HEADER_ROOTS:
        for folder, _, names in os.walk(root):
            if SKIP.search(folder + "/"):
                continue
            for name in sorted(names):
                if not name.endswith(".h"):
                    continue
                path = os.path.join(folder, name)
                try:
                    with open(path, "rb") as f:
                        text = f.read()
                except OSError:
                    continue
                if 256 <= len(text) <= 65536 and b"__TRACE" not in text and b"__LOG" not in text and balanced(text):
                    pool.append(text)
    pool.sort(key=len)
    return pool


def filler(pool, sizes, rng, size, whole):
    """About `size` bytes of system headers: whole ones that fit, for text that must stay balanced,
    or else any, cut at the last line end before `size`."""
    parts, total = [], 0
    while total < size:
        if whole:
            fits = bisect.bisect_right(sizes, size - total)
            if fits == 0:
                break
            part = pool[rng.randrange(fits)]
        else:
            part = rng.choice(pool)
        parts.append(part)
        total += len(part) + 1
    text = b"\n".join(parts or [pool[0]])
    if not whole and len(text) > size:
        text = text[: text.rfind(b"\n", 0, size) + 1]
    return text


def target_size(rng):
    """Sizes spread evenly on a log scale from 1 KiB to 64 KiB, as in a real tree."""
    return int(math.exp(rng.uniform(math.log(1024), math.log(65536))))


def functions(rng, module, statement):
    """A few small functions that compile freestanding; `statement`, if any, goes into the first."""
    out = []
    for k in range(rng.randint(2, 8)):
        body = f"  uint32_t v = base[{k}] ^ 0x{rng.randrange(1 << 32):08x}u;\n"
        if k == 0 and statement:
            body += f"  {statement}\n"
        out.append(f"/* Reads register {k} of module {module}. */\n"
                   f"uint32_t m{module}_read{k}(volatile uint32_t *base) {{\n{body}  return v;\n}}\n")
    return "\n".join(out).encode()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("project")
    ap.add_argument("--headers", type=int, default=5000)
    ap.add_argument("--sources", type=int, default=5000)
    ap.add_argument("--trace-header", required=True, help="the trace header that the sources include")
    ap.add_argument("--build-all", required=True, help="build folder whose database names every source's object")
    ap.add_argument("--build-half", required=True, help="build folder whose objects exist for half the sources")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    pool = filler_pool()
    sizes = [len(p) for p in pool]
    project = os.path.abspath(args.project)
    os.makedirs(os.path.join(project, "trace"), exist_ok=True)
    shutil.copy(args.trace_header, os.path.join(project, "trace"))

    # Statements in 1 % of the sources (50 traces, 50 logs) and in 10 headers (logs), well inside
    # the project's 64 trace and 128 log IDs.
    for i in range(args.headers):
        text = filler(pool, sizes, rng, target_size(rng), whole=False)
        if i % (args.headers // 10) == 11:
            text = b"#define NOTE_%d(x) __LOG(0, x)\n" % i + text
        path = os.path.join(project, "include", f"g{i % 50:02d}", f"h{i:04d}.h")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text)

    entries = {"all": [], "half": []}
    for i in range(args.sources):
        statement = {7: "__TRACE(0);", 32: "__LOG(0, v);"}.get(i % 100)
        relative = f"src/g{i % 50:02d}/s{i:04d}.c"
        raw = filler(pool, sizes, rng, target_size(rng), whole=True)
        text = (b"/* Module %d of the benchmark firmware. */\n#include <stdint.h>\n#include \"quillwatchsupport.h\"\n"
                b"#if 0\n" % i + raw + b"\n#endif\n\n" + functions(rng, i, statement))
        path = os.path.join(project, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text)
        for build, key in ((args.build_all, "all"), (args.build_half, "half")):
            obj = os.path.join(os.path.abspath(build), "obj", f"s{i:04d}.o")
            entries[key].append({"directory": project, "file": relative,
                                 "arguments": ["gcc", "-m32", "-ffreestanding", "-Itrace", "-c", relative,
                                               "-o", obj]})

    for build, key in ((args.build_all, "all"), (args.build_half, "half")):
        os.makedirs(os.path.join(build, "obj"), exist_ok=True)
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(entries[key], f, indent=1)


if __name__ == "__main__":
    main()
