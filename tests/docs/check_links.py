#!/usr/bin/env python3
"""Checks the relative links and pictures of the project's Markdown pages.

    check_links.py [--root DIR]      check README.md, docs/**/*.md and the folders' README.md
    check_links.py --self-test       check the checker on a scratch tree with known faults

A link fails when the file or folder it names does not exist, or when its #anchor names no
heading of the target page (headings become anchors as on GitHub: lower case, punctuation
dropped, spaces turned into hyphens, repeats numbered). Links with a scheme (https:, mailto:)
are not followed. Exits 1 and lists every broken link (page:line: target: why) when there is
one.
"""
import argparse
import os
import re
import sys
import tempfile

SKIPPED_DIRS = {".git", "build", "corpus", "node_modules"}
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HTML_SOURCE = re.compile(r"<(?:img|a)\b[^>]*\b(?:src|href)=\"([^\"]+)\"", re.IGNORECASE)
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(?:.|\n)*?\1")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def pages(root):
    """The Markdown pages to check, relative to root, sorted."""
    found = []
    if os.path.isfile(os.path.join(root, "README.md")):
        found.append("README.md")
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("."))
        rel = os.path.relpath(folder, root)
        if rel == ".":
            continue
        for name in sorted(files):
            in_docs = rel == "docs" or rel.startswith("docs" + os.sep)
            if name.endswith(".md") and (in_docs or name == "README.md"):
                found.append(os.path.join(rel, name))
    return found


def prose_lines(text):
    """(line number, line) of the lines outside fenced and indented code blocks."""
    fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        if fence:
            if stripped.startswith(fence):
                fence = None
            previous_blank = False
            continue
        if stripped.startswith("```") or stripped.startswith("~~~"):
            fence = stripped[:3]
            continue
        indented = line.startswith("    ") or line.startswith("\t")
        if indented and (previous_blank or in_indented) and stripped:
            in_indented = True
            previous_blank = False
            continue
        if stripped:
            in_indented = False
        previous_blank = not stripped
        yield number, line


def slug(heading):
    text = CODE_SPAN.sub(lambda m: m.group(0).strip("`"), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link keeps its text
    text = re.sub(r"<[^>]+>", "", text)
    text = text.lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path, cache):
    if path not in cache:
        seen = {}
        result = set()
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for _, line in prose_lines(text):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            result.add(base if count == 0 else f"{base}-{count}")
        cache[path] = result
    return cache[path]


def links_of(text):
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub("", line)
        for pattern in (INLINE_LINK, HTML_SOURCE):
            for m in pattern.finditer(line):
                yield number, m.group(1)
        m = REFERENCE_DEFINITION.match(line)
        if m:
            yield number, m.group(1)


def check(root):
    """Every broken link under root, as 'page:line: target: why' texts."""
    problems = []
    cache = {}
    for page in pages(root):
        page_path = os.path.join(root, page)
        with open(page_path, encoding="utf-8") as f:
            text = f.read()
        for number, target in links_of(text):
            if not target or SCHEME.match(target) or target.startswith("//"):
                continue
            file_part, _, anchor = target.partition("#")
            where = f"{page}:{number}: {target}"
            if file_part:
                if file_part.startswith("/"):
                    problems.append(f"{where}: an absolute path (links are relative to the page)")
                    continue
                resolved = os.path.normpath(os.path.join(os.path.dirname(page_path), file_part))
                if not os.path.realpath(resolved).startswith(os.path.realpath(root)):
                    problems.append(f"{where}: outside the tree")
                    continue
                if not os.path.exists(resolved):
                    problems.append(f"{where}: no such file")
                    continue
            else:
                resolved = page_path
            if anchor:
                if not resolved.endswith(".md") or os.path.isdir(resolved):
                    continue  # an anchor into a picture or source file is not checked
                if anchor not in anchors(resolved, cache):
                    problems.append(f"{where}: no heading with this anchor")
    return problems


def self_test():
    """The checker finds exactly the broken links of a small tree; True when it does."""
    with tempfile.TemporaryDirectory() as root:
        os.makedirs(os.path.join(root, "docs", "screens"))
        os.makedirs(os.path.join(root, "tool"))
        open(os.path.join(root, "docs", "screens", "a.png"), "wb").close()
        pages_text = {
            "README.md": "# Top\n\n## Where to go next\n\n"
            "[ok](docs/guide.md) [ok](docs/guide.md#the-api-call-x) ![ok](docs/screens/a.png)\n"
            "[bad](docs/missing.md) ![bad](docs/screens/b.png) [ok](#where-to-go-next)\n"
            "[web](https://example.com/x.md) `[code](nowhere.md)`\n\n"
            "    [indented code](nowhere.md)\n\n"
            "```\n[fenced](nowhere.md)\n```\n",
            "docs/guide.md": "# Guide\n\n## The `API` call: X\n\n## Twice\n\n## Twice\n\n"
            "[ok](../README.md#top) [bad](../README.md#nothing) [ok](#twice-1)\n"
            "[bad](#twice-2) [ok](../tool/) <img src=\"screens/a.png\"> <img src=\"screens/c.png\">\n"
            "[ref]: ../tool/README.md\n",
            "tool/README.md": "# Tool\n\n[ok](../docs/guide.md) [bad](/etc/passwd)\n",
        }
        for name, text in pages_text.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        expected = [
            "README.md:6: docs/missing.md: no such file",
            "README.md:6: docs/screens/b.png: no such file",
            "docs/guide.md:9: ../README.md#nothing: no heading with this anchor",
            "docs/guide.md:10: #twice-2: no heading with this anchor",
            "docs/guide.md:10: screens/c.png: no such file",
            "tool/README.md:3: /etc/passwd: an absolute path (links are relative to the page)",
        ]
        found = check(root)
        if found != expected:
            print("check_links self-test failed", file=sys.stderr)
            print("expected:\n  " + "\n  ".join(expected), file=sys.stderr)
            print("found:\n  " + "\n  ".join(found), file=sys.stderr)
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return 0 if self_test() else 1
    root = os.path.realpath(args.root)
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    checked = len(pages(root))
    if problems:
        print(f"{len(problems)} broken link(s) in {checked} page(s)", file=sys.stderr)
        return 1
    print(f"every relative link of {checked} page(s) resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main())
