#!/usr/bin/env python3
"""Tests of check_links.py on a small tree of Markdown files: each broken link found, nothing else."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402

GUIDE = """# The guide

## Keeping velomark's files out of version control
## `velomark.exe`: the command on Windows
## Options
## Options

[top](../README.md) [self](#the-guide) [quoted](#keeping-velomarks-files-out-of-version-control)
[code](#velomarkexe-the-command-on-windows) [second](#options-1) [folder](../src/)
[gone](missing.md) [no such heading](#nowhere) ![picture](../missing.png)
[third](#options-2)
Not links: `[x](nowhere.md)` and ``[y](z) in `double` ticks``.
[web](https://example.org/nowhere.md) [mail](mailto:a@example.org)

```sh
echo "[fenced](nowhere.md)"
```

[ref]: ../README.md#nothing-there
"""

README = """# Readme

See [the guide](doc/guide.md#options) and [its title](doc/guide.md#the-guide).
A [broken anchor](doc/guide.md#no-such) and one into a file that is no Markdown: [c](src/a.c#x).
"""


class CheckLinksTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.TemporaryDirectory()
        root = self.root.name
        for folder in ("doc", "src", "build", ".hidden"):
            os.mkdir(os.path.join(root, folder))
        files = {"README.md": README, "doc/guide.md": GUIDE, "src/a.c": "",
                 "build/stale.md": "[gone](nowhere.md)", ".hidden/stale.md": "[gone](nowhere.md)"}
        for name, text in files.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)

    def tearDown(self):
        self.root.cleanup()

    def broken(self, name):
        return [(line, target) for line, target, _ in check_links.broken_links(os.path.join(self.root.name, name))]

    def test_finds_each_broken_link_and_only_those(self):
        self.assertEqual(self.broken("doc/guide.md"),
                         [(10, "missing.md"), (10, "#nowhere"), (10, "../missing.png"), (11, "#options-2"),
                          (19, "../README.md#nothing-there")])
        self.assertEqual(self.broken("README.md"), [(4, "doc/guide.md#no-such")])

    def test_walks_the_tree_but_not_build_or_hidden_folders(self):
        found = sorted(os.path.relpath(p, self.root.name) for p in check_links.markdown_files(self.root.name))
        self.assertEqual(found, ["README.md", os.path.join("doc", "guide.md")])
        self.assertEqual(check_links.main(self.root.name), 1)

    def test_slugs(self):
        for heading, anchor in [("Reading traces back: velomark decode", "reading-traces-back-velomark-decode"),
                                ('What "Trace is enabled;" means', "what-trace-is-enabled-means"),
                                ("In the build: CMake, make and git", "in-the-build-cmake-make-and-git"),
                                ("A [linked](x.md) `code` heading", "a-linked-code-heading")]:
            self.assertEqual(check_links.slug(heading), anchor)


if __name__ == "__main__":
    unittest.main()
