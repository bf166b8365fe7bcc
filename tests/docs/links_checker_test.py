#!/usr/bin/python3
"""The link check itself, on a small tree of pages: it must see the broken links a page split
leaves behind (a section moved to another page, a path not fixed for the page's folder), and
must not take code for links.

    links_checker_test.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from links_test import check  # noqa: E402

PAGES = {
    "README.md": "# Title\n\n## What it is\n\n### `GET /ping`\n\n## Notes\n\n## Notes\n",
    "docs/security.md": "# Security\n\n## Security model\n\nTarget (`C:\\x`), `#!` and *emphasis*.\n",
    "docs/reliability.md": "# Reliability\n\n## Crash consistency\n",
    "bench/NOTES.md": "# Notes\n",
}

# (page, text of a link on it, broken?)
CASES = [
    ("README.md", "[a](#what-it-is)", False),
    ("README.md", "[a](#get-ping)", False),                          # code marks dropped
    ("README.md", "[a](#notes-1)", False),                           # the second of two headings
    ("README.md", "[a](#notes-2)", True),
    ("README.md", "[a](#security-model)", True),                     # moved to docs/security.md
    ("README.md", "[a](docs/security.md#security-model)", False),
    ("README.md", "[a](docs/security.md#target-cx--and-emphasis)", True),  # text is no heading
    ("README.md", "[a](docs/reliability.md#crash-consistency)", False),
    ("README.md", "[a](bench/NOTES.md)", False),
    ("docs/security.md", "[a](bench/NOTES.md)", True),              # not fixed for docs/
    ("docs/security.md", "[a](../bench/NOTES.md)", False),
    ("docs/security.md", "[a](../README.md#what-it-is)", False),
    ("docs/security.md", "[a](README.md#what-it-is)", True),
    ("docs/security.md", "[a](reliability.md#crash-consistency)", False),
    ("docs/security.md", "[a](#crash-consistency)", True),           # on another page
    ("docs/security.md", "[a](../bench/NOTES.md#nothing)", True),
    ("docs/security.md", "[label]: ../no/such/file.md", True),       # a reference definition
    ("docs/security.md", "![picture](../no.png)", True),
    ("docs/security.md", "[a](https://example.com/#nothing)", False),  # not relative: not checked
    ("docs/security.md", "`[a](#nowhere)` in code", False),
    ("docs/security.md", "```sh\n[a](#nowhere)\n```", False),
]


def main():
    failures = 0
    for page, link, broken in CASES:
        with tempfile.TemporaryDirectory(prefix="orvane-links-") as root:
            for name, text in PAGES.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text + ("\n" + link + "\n" if name == page else ""))
            _, found = check([os.path.join(root, page)])
        verdict = "ok  " if bool(found) == broken else "FAIL"
        failures += verdict == "FAIL"
        print(f"{verdict} - {page}: {link!r} is {'broken' if broken else 'fine'}"
              + ("" if verdict == "ok  " else f" (found: {found})"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
