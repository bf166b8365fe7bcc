#!/usr/bin/python3
"""Every relative link of the given Markdown pages leads to a file of the tree, and every
anchor (#...) to a heading of its page, as a repository browser names headings.

    links_test.py PAGE...

Links are the inline ones, [text](target) and ![alt](target), and reference definitions,
[label]: target; those inside fenced code blocks and `code spans` are not links. Targets
with a scheme (https:, mailto:...) are not checked. A target is resolved against the folder
of its page; with an anchor it must be a Markdown page holding a heading (or an HTML id or
name) that gives that anchor. Prints one line per broken link and fails if there is any, or
if no link at all was found (a reader that finds nothing checks nothing).
"""
import os
import re
import sys
import urllib.parse

FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
HTML_ID = re.compile(r"<[a-zA-Z][^>]*\s(?:id|name)=\"([^\"]+)\"")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) for every line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1) == fence:
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, line


def slug(heading):
    """The anchor a heading gets: its text without markup, lower case, punctuation dropped,
    spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link gives its text
    text = text.replace("`", "").lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    seen = {}
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if match:
            base = slug(match.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        found.update(HTML_ID.findall(line))
    return found


def links(text):
    """(line number, target) for every link of the page."""
    for number, line in prose_lines(text):
        reference = REFERENCE.match(line)
        if reference:
            yield number, reference.group(1).strip("<>")
            continue
        for match in INLINE_LINK.finditer(CODE_SPAN.sub("", line)):
            yield number, match.group(1).strip("<>")


def check(pages):
    """Returns (links checked, the broken ones as text)."""
    cache = {}

    def anchors_of(path):
        if path not in cache:
            with open(path, encoding="utf-8") as f:
                cache[path] = anchors(f.read())
        return cache[path]

    checked, broken = 0, []
    for page in pages:
        page = os.path.abspath(page)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for number, target in links(text):
            if SCHEME.match(target):
                continue
            checked += 1
            where = f"{os.path.relpath(page)}:{number}: ({target})"
            path, _, anchor = target.partition("#")
            path = urllib.parse.unquote(path)
            resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(resolved):
                broken.append(f"{where} no such file: {os.path.relpath(resolved)}")
            elif anchor:
                if not resolved.endswith(".md") or os.path.isdir(resolved):
                    broken.append(f"{where} an anchor into a file that is not a Markdown page")
                elif urllib.parse.unquote(anchor) not in anchors_of(resolved):
                    broken.append(f"{where} no heading gives the anchor #{anchor} in {os.path.relpath(resolved)}")
    return checked, broken


def main():
    if len(sys.argv) < 2:
        raise SystemExit("usage: links_test.py PAGE...")
    checked, broken = check(sys.argv[1:])
    for line in broken:
        print("FAIL - " + line)
    print(f"# {checked} relative links in {len(sys.argv) - 1} pages, {len(broken)} broken")
    if checked == 0:
        print("FAIL - no relative link found: the pages or this reader are wrong")
        return 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
