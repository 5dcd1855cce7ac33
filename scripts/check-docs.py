#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Checks the project's documents as a reader follows them: every relative
# link and picture of README.md, HACKING.md, CHANGELOG.md and docs/*.md
# names a file that exists, seen from the document's own folder, and every
# "#anchor" names a heading of the document it points into (as GitHub makes
# anchors of headings). Fails naming each broken link.
#
#   scripts/check-docs.py [SOURCE_DIR]
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
documents = [root / "README.md", root / "HACKING.md", root / "CHANGELOG.md"]
documents += sorted((root / "docs").glob("*.md"))
link = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")


def without_code(text):
    """The text with fenced blocks and inline code taken out: links there are examples."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def heading_anchors(path):
    """The anchors GitHub gives the headings of `path`: its inline code is
    part of a heading's anchor, so only fenced blocks are taken out."""
    found = set()
    seen = {}
    text = re.sub(r"^```.*?^```", "", path.read_text(encoding="utf-8"), flags=re.S | re.M)
    for line in text.splitlines():
        heading = re.match(r"^#{1,6}\s+(.*?)\s*$", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


broken = []
for document in documents:
    if not document.exists():
        broken.append(f"{document.relative_to(root)}: missing")
        continue
    for target in link.findall(without_code(document.read_text(encoding="utf-8"))):
        if re.match(r"^[a-z]+:", target):
            continue  # an address outside the project
        name, _, anchor = target.partition("#")
        file = (document.parent / name).resolve() if name else document
        where = f"{document.relative_to(root)}: {target}"
        if not file.exists():
            broken.append(f"{where}: no such file")
        elif anchor and (file.suffix != ".md" or anchor not in heading_anchors(file)):
            broken.append(f"{where}: no such heading")

for problem in broken:
    print(problem, file=sys.stderr)
if not broken:
    print(f"every link of {len(documents)} documents leads somewhere")
sys.exit(1 if broken else 0)
