#!/usr/bin/env python3
"""Checks the relative links of README.md and docs/*.md: each must lead to a file or folder of
the repository, and a link with "#anchor" into a Markdown file to one of its headings (named as
the Markdown renderers name them: lower case, punctuation dropped, spaces as "-").

Usage: check-doc-links.py [repository root]    exit status 1 and one line per broken link"""
import glob
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")


def anchors(path):
    """The anchors of a Markdown file's headings."""
    names, seen = set(), {}
    for line in markdown_lines(path):
        m = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        names.add(slug if n == 0 else f"{slug}-{n}")
    return names


def markdown_lines(path):
    """The lines of a Markdown file outside fenced and indented code."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for line in f.read().split("\n"):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if fenced or line.startswith("    "):
                continue
            yield line


def broken_links(root):
    files = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    broken = []
    for path in files:
        if not os.path.exists(path):
            broken.append(f"{os.path.relpath(path, root)}: missing")
            continue
        for line in markdown_lines(path):
            for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # an address of the web or mail, not a file here
                name, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
                where = f"{os.path.relpath(path, root)}: ({target})"
                if not os.path.realpath(dest).startswith(os.path.realpath(root) + os.sep) and dest != root:
                    broken.append(f"{where} leads out of the repository")
                elif not os.path.exists(dest):
                    broken.append(f"{where} leads to no file")
                elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                    broken.append(f"{where} names no heading of {os.path.relpath(dest, root)}")
    return broken


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    broken = broken_links(root)
    for b in broken:
        print(b)
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
