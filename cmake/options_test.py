#!/usr/bin/env python3
"""Checks that the guide's options table and the manual page name the same options.

Usage: options_test.py guide.md velomark.1 [COMMAND]; with COMMAND, the options that
"COMMAND --help" lists are compared too. Each text has a reader that picks out its option
entries; option_names() takes the option names from them.
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def option_names(entries):
    """The set of option names (-p, --map) in the given texts."""
    return {name for entry in entries for name in OPTION.findall(entry)}


def guide_entries(text):
    """The first column of the options table of the guide's section on the command."""
    section = text.split("## The velomark command", 1)[1].split("\n## ", 1)[0]
    rows = [line for line in section.splitlines() if line.startswith("| `")]
    return [row.split("|")[1] for row in rows]


def man_entries(text):
    """The tag line after each .TP of the manual page's OPTIONS section."""
    section = text.split(".SH OPTIONS", 1)[1].split("\n.SH ", 1)[0]
    lines = section.replace("\\-", "-").splitlines()
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def help_entries(text):
    """The option column of the lines below "Options:" in the usage text."""
    section = text.split("Options:", 1)[1]
    lines = [line for line in section.splitlines() if re.match(r"\s+-", line)]
    return [re.split(r"\s{2,}", line.strip(), maxsplit=1)[0] for line in lines]


def main(guide, man, command=None):
    sources = {"guide.md": option_names(guide_entries(open(guide, encoding="utf-8").read())),
               "velomark.1": option_names(man_entries(open(man, encoding="utf-8").read()))}
    if command:
        usage = subprocess.run([command, "--help"], capture_output=True, text=True, check=True).stdout
        sources["velomark --help"] = option_names(help_entries(usage))
    every = set().union(*sources.values())
    ok = True
    for name, names in sources.items():
        if not names:
            print(f"{name}: no options found")
            ok = False
        elif names != every:
            print(f"{name} lacks {' '.join(sorted(every - names))}")
            ok = False
    print("options:", " ".join(sorted(every)))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
