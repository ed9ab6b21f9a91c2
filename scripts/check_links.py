#!/usr/bin/env python3
"""Fails on a relative link in the repository's Markdown files that leads nowhere.

Usage: check_links.py [ROOT]. Every *.md file below ROOT (default: the repository this script is
in), less build trees and hidden folders, is read; each relative link must name a file or folder
that exists, and an anchor (#heading) in a link to a Markdown file must be one of its headings, as
a Markdown viewer names them. Links with a scheme (https:, mailto:) are not followed. Prints one
line per broken link, FILE:LINE: TARGET: why, and exits with 1 when there is any.
"""
import os
import re
import sys

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+).*?\1")
# [text](target "title"), ![alt](target), <target> allowed inside the parentheses.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
HTML_ANCHOR = re.compile(r"<a\s+(?:name|id)=\"([^\"]+)\"")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def outside_code(text):
    """Yields (line number, line) for the lines outside fenced code, code spans blanked."""
    fenced = False
    for number, line in enumerate(text.splitlines(), start=1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, CODE_SPAN.sub("", line)


def slug(heading):
    """The anchor a Markdown viewer gives a heading: lower case, punctuation dropped, - for blanks."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = text.replace("`", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    """The anchors of a Markdown file: its headings' slugs (repeats numbered -1, -2) and HTML ones."""
    seen = {}
    found = set()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        found.update(HTML_ANCHOR.findall(line))
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    return found


def markdown_files(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".") and d != "build"
                               and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(".md"):
                yield os.path.join(folder, name)


def broken_links(path):
    """(line, target, why) for each relative link of the Markdown file that leads nowhere."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in outside_code(text):
        targets = INLINE_LINK.findall(line)
        reference = REFERENCE.match(line)
        if reference:
            targets.append(reference.group(1))
        for target in targets:
            if not target or SCHEME.match(target):
                continue
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                yield number, target, "no such file"
            elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
                yield number, target, f"no heading #{anchor} in {os.path.basename(linked)}"


def main(root=None):
    root = root or os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    checked = 0
    broken = 0
    for path in markdown_files(root):
        checked += 1
        for number, target, why in broken_links(path):
            print(f"{os.path.relpath(path, root)}:{number}: {target}: {why}")
            broken += 1
    print(f"check_links: {checked} Markdown files, {broken} broken links")
    return 1 if broken or not checked else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
