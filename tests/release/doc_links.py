#!/usr/bin/env python3
# SPDX-FileCopyrightText: The liborvex_proto authors
# SPDX-License-Identifier: BSD-3-Clause
"""Finds the dead links of Markdown docs that must stand on their own.

    doc_links.py ROOT PATH...

Every Markdown file in each PATH (a file, or a folder searched for *.md)
is read for inline links and images, reference definitions and HTML
href/src attributes, outside code blocks and code spans. A relative target
must exist and lie inside ROOT (an unpacked SDK, or the checkout); an
anchor, in the same file or another Markdown file, must name one of its
headings as GitHub's renderer spells them. Targets with a scheme (https:,
mailto:) are left alone; an absolute path is dead wherever the docs are
unpacked. Prints one line per dead link and exits 1 when there is any.
"""

import os
import re
import sys

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", re.M)
HTML = re.compile(r"""<(?:a|img)\s[^>]*?(?:href|src)\s*=\s*["']([^"']+)["']""", re.I)
HTML_ANCHOR = re.compile(r"""<a\s[^>]*?(?:id|name)\s*=\s*["']([^"']+)["']""", re.I)
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def blank_code(text):
    """The text with code blocks and code spans turned into spaces, so that
    offsets and line numbers stay those of the file."""
    lines = text.split("\n")
    fence = None
    for i, line in enumerate(lines):
        m = FENCE.match(line)
        if fence is None and m:
            fence = m.group(1)[0] * len(m.group(1))
            lines[i] = ""
        elif fence is not None:
            if line.strip().startswith(fence) and not line.strip().strip(fence[0]):
                fence = None
            lines[i] = ""
    text = "\n".join(lines)
    return CODE_SPAN.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def slug(heading):
    """GitHub's anchor for a heading: lower case, links reduced to their
    text, punctuation but '-' and '_' dropped, spaces made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = re.sub(r"<[^>]+>", "", text).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


_anchors = {}


def anchors(path):
    """Every anchor a Markdown file defines, with GitHub's -1, -2 suffixes
    for repeated headings."""
    if path not in _anchors:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        found, seen = set(), {}
        for line in blank_code(text).split("\n"):
            m = HEADING.match(line)
            if m:
                base = slug(m.group(1))
                n = seen.get(base, 0)
                seen[base] = n + 1
                found.add(base if n == 0 else "%s-%d" % (base, n))
        found.update(HTML_ANCHOR.findall(text))
        _anchors[path] = found
    return _anchors[path]


def links(text):
    """(line, target) of every link outside code."""
    plain = blank_code(text)
    for pattern in (INLINE, REFERENCE, HTML):
        for m in pattern.finditer(plain):
            yield plain.count("\n", 0, m.start(1)) + 1, m.group(1)


def dead_links(root, doc):
    """(line, target, reason) of every dead link in one Markdown file."""
    root = os.path.realpath(root)
    with open(doc, encoding="utf-8") as f:
        text = f.read()
    for line, target in sorted(set(links(text))):
        if SCHEME.match(target):
            continue
        if target.startswith("/"):
            yield line, target, "an absolute path, outside any unpacked copy"
            continue
        path, _, anchor = target.partition("#")
        resolved = os.path.realpath(os.path.join(os.path.dirname(doc), path)) if path else os.path.realpath(doc)
        if os.path.commonpath([root, resolved]) != root:
            yield line, target, "points outside %s" % root
        elif not os.path.exists(resolved):
            yield line, target, "no such file"
        elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
            yield line, target, "no heading or anchor '%s' in %s" % (anchor, os.path.relpath(resolved, root))


def markdown_files(path):
    if os.path.isfile(path):
        return [path]
    found = []
    for folder, _, files in os.walk(path):
        found += [os.path.join(folder, f) for f in files if f.endswith(".md")]
    return sorted(found)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write("usage: doc_links.py ROOT PATH...\n")
        return 2
    root = argv[1]
    docs = [doc for path in argv[2:] for doc in markdown_files(path)]
    if not docs:
        sys.stderr.write("doc_links: no Markdown file in %s\n" % " ".join(argv[2:]))
        return 2
    dead = 0
    total = 0
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            total += len(set(links(f.read())))
        for line, target, reason in dead_links(root, doc):
            print("%s:%d: %s: %s" % (os.path.relpath(doc, root), line, target, reason))
            dead += 1
    print("doc_links: %d links in %d files under %s, %d dead" % (total, len(docs), root, dead))
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
