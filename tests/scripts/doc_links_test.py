#!/usr/bin/env python3
"""The documentation's links (scripts/check-doc-links.py): every relative link of README.md and
docs/ leads to a file of the repository, and an anchor to a heading; a tree with broken links is
told link by link.

Usage: doc_links_test.py <repository root>"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-doc-links.py")


def check(root):
    run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True, timeout=60)
    return run.returncode, sorted(l for l in run.stdout.split("\n") if l)


class DocLinks(unittest.TestCase):
    def test_the_repositorys_documents_have_no_broken_link(self):
        self.assertEqual(check(ROOT), (0, []))

    def test_each_broken_link_is_told_and_the_good_ones_are_not(self):
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "docs"))
            os.makedirs(os.path.join(tree, "scripts"))
            open(os.path.join(tree, "scripts", "run.sh"), "w").close()
            with open(os.path.join(tree, "README.md"), "w") as f:
                f.write(textwrap.dedent("""\
                    # Top
                    ## The two commands
                    [ok](docs/a.md) [ok](docs/a.md#a-conversions-result) [ok](scripts/run.sh)
                    [ok](#the-two-commands) [web](https://example.invalid/x) [mail](mailto:a@b)
                    [gone](docs/missing.md) [bad anchor](docs/a.md#no-such-heading)
                    `[in code](nowhere.md)`

                        [indented code](nowhere-either.md)
                    ```
                    [fenced](nor-here.md)
                    ```
                    [outside](../elsewhere.md)
                    """))
            with open(os.path.join(tree, "docs", "a.md"), "w") as f:
                f.write("# A\n## A conversion's result\n[back](../README.md#top) [own](#gone-heading)\n")
            self.assertEqual(check(tree), (1, [
                "README.md: (../elsewhere.md) leads out of the repository",
                "README.md: (docs/a.md#no-such-heading) names no heading of docs/a.md",
                "README.md: (docs/missing.md) leads to no file",
                "docs/a.md: (#gone-heading) names no heading of docs/a.md",
            ]))

    def test_a_missing_readme_is_told(self):
        with tempfile.TemporaryDirectory() as tree:
            self.assertEqual(check(tree), (1, ["README.md: missing"]))


if __name__ == "__main__":
    unittest.main()
