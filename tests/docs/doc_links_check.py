#!/usr/bin/env python3
"""Every relative link and image of the README, the pages of docs/ and the plug-in guide names a
file of the tree, and every #fragment a heading of the page it points into (headings made into
anchors as the repository's web view makes them). Links inside code are not links."""
import glob
import os
import re
import sys


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def lines_outside_code(path):
    fence = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                fence = not fence
                continue
            if not fence:
                yield number, line


def code_span(line, match):
    """Inline code is no link, except as a link's whole text ([`name`](target))."""
    before = line[match.start() - 1:match.start()]
    after = line[match.end():match.end() + 1]
    return match.group(0) if before == "[" and after == "]" else ""


def anchors(path):
    return {slug(re.sub(r"^#+ ", "", line)) for _, line in lines_outside_code(path)
            if re.match(r"^#+ ", line)}


def main(root):
    pages = [os.path.join(root, "README.md"), os.path.join(root, "plugins/sdk/README.md")]
    pages += sorted(glob.glob(os.path.join(root, "docs", "**", "*.md"), recursive=True))
    faults = []
    for page in pages:
        for number, line in lines_outside_code(page):
            line = re.sub(r"`[^`]*`", lambda m: code_span(line, m), line)
            for match in re.finditer(r"!?\[[^\]]*\]\(([^)\s]+)\)", line):
                target = match.group(1)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # a URL
                path, _, fragment = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                where = f"{os.path.relpath(page, root)}:{number}"
                if not os.path.exists(resolved):
                    faults.append(f"{where}: {target}: no such file")
                elif fragment and resolved.endswith(".md") and fragment not in anchors(resolved):
                    faults.append(f"{where}: {target}: no such heading")
    for fault in faults:
        print(fault)
    print(f"{len(pages)} pages, {len(faults)} broken links")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
