#!/usr/bin/env python3
"""Checks that the program's sources read bottom-up.

Every file of src/ belongs to one layer of LAYERS, lowest first. A file may
include ("#include "...") a file of its own layer or of a lower one, never of
a higher one; inside one layer the modules (a header and its source count as
one) may include each other only without a cycle. A file that no entry of the
table names, an entry that names nothing, and an include that names no file of
src/ fail too, so the table stays the whole and current map.

    scripts/include_order.py            checks ./src (or the src/ beside scripts/)
    scripts/include_order.py --src DIR  checks another tree (the tests use a copy)
    scripts/include_order.py --dot      prints the modules' includes as a Graphviz
                                        drawing, one box per layer

Python 3's standard library only. Exit status 0 when every include points
down, 1 with one line per fault otherwise, 2 for a wrong command line.
"""

import argparse
import fnmatch
import re
import sys
from pathlib import Path

# The layers, lowest first, each with the files it holds as paths below src/.
# A pattern with "*" names a group; a plain path names one file and wins over
# any pattern, so one file of a folder can stand in a lower layer than its
# folder (the seam the core hands to a front end).
LAYERS = [
    ("helpers", ["helpers.*", "guarded.hpp", "async_semaphore.hpp", "hand_off.*",
                 "asio_impl.cpp"]),
    # The records, and the seam: the plain struct of functions a front end
    # fills in for the core, which the commands and the dispatch are handed.
    ("records", ["types.*", "shell/seam.hpp"]),
    ("processes and addresses", ["process.*", "url.*", "names.*", "proxy.*", "instance.*"]),
    ("the yt-dlp adapter", ["ytdlp/*"]),
    ("downloads", ["downloads.*"]),
    ("state", ["state.*"]),
    ("commands", ["commands.*", "download_commands.*", "desktop.*", "tools.*"]),
    ("dispatch", ["dispatch.*"]),
    ("host", ["host/*"]),
    ("front ends", ["shell/*"]),
    # What starts the program and picks a front end stands above them all.
    ("entry", ["main.cpp", "run.cpp"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def is_pattern(entry):
    return any(c in entry for c in "*?[")


def assign_layers(files):
    """Each file's layer index, and the faults of the table itself."""
    faults = []
    layer_of = {}
    used = set()
    for name in files:
        exact = [(i, e) for i, (_, entries) in enumerate(LAYERS) for e in entries
                 if not is_pattern(e) and e == name]
        globbed = [(i, e) for i, (_, entries) in enumerate(LAYERS) for e in entries
                   if is_pattern(e) and fnmatch.fnmatchcase(name, e)]
        found = exact or globbed
        if not found:
            faults.append(f"{name}: in no layer; add it to LAYERS in scripts/include_order.py")
            continue
        if len({i for i, _ in found}) > 1:
            where = ", ".join(f"{LAYERS[i][0]} ({e})" for i, e in found)
            faults.append(f"{name}: in more than one layer: {where}")
            continue
        layer_of[name] = found[0][0]
        used.update(e for _, e in found)
        # A file named exactly also matches its folder's pattern; the pattern
        # is still in use when it holds any other file.
    for _, entries in LAYERS:
        for entry in entries:
            if entry in used:
                continue
            if is_pattern(entry):
                if not any(fnmatch.fnmatchcase(f, entry) for f in files):
                    faults.append(f"LAYERS names {entry}, which matches no file of src/")
            elif entry not in files:
                faults.append(f"LAYERS names {entry}, which is no file of src/")
    return layer_of, faults


def read_includes(src, files):
    """(from, to) for every quoted include, resolved as the compiler does: next
    to the including file first, then from src/; and the includes that name no
    file of src/."""
    arrows = []
    faults = []
    for name in files:
        text = (src / name).read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            written = match.group(1)
            target = None
            for base in ((src / name).parent, src):
                candidate = (base / written).resolve()
                try:
                    relative = candidate.relative_to(src.resolve()).as_posix()
                except ValueError:
                    continue
                if relative in files:
                    target = relative
                    break
            if target is None:
                faults.append(f"{name}:{number}: includes \"{written}\", which is no file of src/")
            else:
                arrows.append((name, target, number))
    return arrows, faults


def module(name):
    """A header and its source are one module: the path without its suffix."""
    return name.rsplit(".", 1)[0]


def cycles(edges):
    """The strongly connected groups of more than one module (Tarjan), each as
    a path that runs round it."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = [0]
    nodes = sorted(set(edges) | {t for ts in edges.values() for t in ts})

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                found.append(round_trip(sorted(group), edges))

    for v in nodes:
        if v not in index:
            visit(v)
    return found


def round_trip(group, edges):
    """One path from the group's first module back to itself inside the group."""
    members = set(group)
    start = group[0]
    # Breadth first from start's successors until start comes round again.
    paths = [[start, w] for w in sorted(edges.get(start, ())) if w in members]
    seen = set()
    while paths:
        path = paths.pop(0)
        if path[-1] == start:
            return path
        if path[-1] in seen:
            continue
        seen.add(path[-1])
        paths.extend(path + [w] for w in sorted(edges.get(path[-1], ())) if w in members)
    return group + [start]


def check(src):
    files = sorted(p.relative_to(src).as_posix() for p in src.rglob("*") if p.is_file())
    layer_of, faults = assign_layers(files)
    arrows, include_faults = read_includes(src, files)
    faults += include_faults
    within = {}
    for source, target, number in arrows:
        if source not in layer_of or target not in layer_of:
            continue
        low, high = layer_of[source], layer_of[target]
        if high > low:
            faults.append(f"{source}:{number} [{LAYERS[low][0]}] → {target} "
                          f"[{LAYERS[high][0]}]: includes a higher layer")
        elif high == low and module(source) != module(target):
            within.setdefault(module(source), set()).add(module(target))
    for path in cycles(within):
        faults.append(f"include cycle inside one layer: {' → '.join(path)}")
    return files, layer_of, arrows, faults


def dot(files, layer_of, arrows):
    lines = ["digraph includes {", "  rankdir=BT;", "  node [shape=box, fontsize=10];"]
    for i, (layer, _) in enumerate(LAYERS):
        modules = sorted({module(f) for f in files if layer_of.get(f) == i})
        lines.append(f'  subgraph cluster_{i} {{ label="{i} {layer}";')
        lines += [f'    "{m}";' for m in modules]
        lines.append("  }")
    edges = sorted({(module(s), module(t)) for s, t, _ in arrows if module(s) != module(t)})
    lines += [f'  "{s}" -> "{t}";' for s, t in edges]
    lines.append("}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--src", type=Path,
                        default=Path(__file__).resolve().parent.parent / "src",
                        help="the folder to check (default: the project's src/)")
    parser.add_argument("--dot", action="store_true",
                        help="print the includes as a Graphviz drawing instead")
    args = parser.parse_args()
    if not args.src.is_dir():
        parser.error(f"{args.src} is not a folder")
    files, layer_of, arrows, faults = check(args.src)
    if args.dot:
        print(dot(files, layer_of, arrows))
    if faults:
        for fault in faults:
            print(fault, file=sys.stderr)
        print(f"include order: {len(faults)} fault(s) in {args.src}", file=sys.stderr)
        return 1
    if not args.dot:
        print(f"include order: {len(files)} files in {len(LAYERS)} layers, "
              f"{len(arrows)} includes, none climbs back")
    return 0


if __name__ == "__main__":
    sys.exit(main())
