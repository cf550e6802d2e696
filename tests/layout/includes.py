#!/usr/bin/env python3
"""Checks every #include of the product's folders against the README's Layout.

Each folder's bullet in the Layout section carries a sentence
"May include: `a/`, `b/c.h`." (or "May include: nothing."): a whole folder or one
header of it. An include of the folder's own files is always allowed; any other
quoted include that the sentence does not allow fails the check, named by file
and line. The folders that include each other are listed once, in the sentence
"Two ways by design: `x/` and `y/`; ...": every other cycle between folders
fails too, so that the includes run one way.

usage: includes.py SOURCE_ROOT
"""
import re
import sys
from pathlib import Path

PRODUCT_FOLDERS = ["common", "digest", "state", "ui", "web", "tftp", "upgrade", "resources", "port", "cli", "tools"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
RULE = re.compile(r"May include:\s*(.*?)\.(?:\s|$)", re.S)
TICKED = re.compile(r"`([^`]+)`")


def layout_section(readme):
    text = readme.read_text()
    match = re.search(r"^## Layout\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if match is None:
        sys.exit(f"{readme}: no '## Layout' section")
    return match.group(1)


def folder_rules(section):
    """{folder: set of allowed 'x/' folders and 'x/y.h' headers} from the bullets."""
    rules = {}
    for bullet in re.split(r"\n(?=- `)", section):
        head = re.match(r"- `([a-z_]+)/`", bullet)
        if head is None:
            continue
        rule = RULE.search(bullet)
        if rule is None:
            continue
        body = " ".join(rule.group(1).split())
        rules[head.group(1)] = set() if body == "nothing" else set(TICKED.findall(body))
    return rules


def two_way_pairs(section):
    match = re.search(r"Two ways by design:(.*?)(?:\n\n|\Z)", section, re.S)
    pairs = set()
    if match:
        for part in match.group(1).split(";"):
            names = [t.rstrip("/") for t in TICKED.findall(part)][:2]  # the pair; the rest says why
            if len(names) == 2:
                pairs.add(frozenset(names))
    return pairs


def allowed(target, rule):
    folder = target.split("/", 1)[0] + "/"
    return folder in rule or target in rule


def cycles(edges):
    """Pairs of folders that reach each other (strongly connected, by brute force: the graph is tiny)."""
    nodes = sorted({a for a, _ in edges} | {b for _, b in edges})
    reach = {n: {b for a, b in edges if a == n} for n in nodes}
    changed = True
    while changed:
        changed = False
        for n in nodes:
            more = set().union(*(reach.get(m, set()) for m in reach[n])) - reach[n]
            if more:
                reach[n] |= more
                changed = True
    return {frozenset((a, b)) for a in nodes for b in reach[a] if a != b and a in reach.get(b, set())}


def main():
    root = Path(sys.argv[1])
    section = layout_section(root / "README.md")
    rules = folder_rules(section)
    faults = []
    for folder in PRODUCT_FOLDERS:
        if folder not in rules:
            faults.append(f"README.md: the Layout gives no 'May include:' for {folder}/")
    edges = set()
    for folder in PRODUCT_FOLDERS:
        rule = rules.get(folder, set())
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if match is None:
                    continue
                target = match.group(1)
                if "/" not in target or target.startswith("@"):
                    continue  # the folder's own header, or a file the build writes
                other = target.split("/", 1)[0]
                if other == folder:
                    continue
                edges.add((folder, other))
                if not allowed(target, rule):
                    faults.append(f"{path.relative_to(root)}:{number}: includes {target}, "
                                  f"which the Layout does not allow {folder}/")
    declared = two_way_pairs(section)
    for pair in sorted(cycles(edges) - declared, key=sorted):
        a, b = sorted(pair)
        faults.append(f"{a}/ and {b}/ include each other (directly or through others); "
                      f"the Layout lists no such pair under 'Two ways by design'")
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print(f"{len(edges)} folder-to-folder includes, all as the Layout allows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
