#!/usr/bin/env python3
"""Fails when the folders of src/ include each other in a cycle.

Each folder of src/ is a layer; an include "other/Header.h" is an edge from the including
folder to `other`. The build already refuses an include of a layer a library does not link;
this check also covers the programs and headers the build does not compile on its own.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z_]+)/[^"]+"', re.M)


def folder_graph(src):
    graph = {}
    for path in src.rglob("*"):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        folder = path.relative_to(src).parts[0]
        for target in INCLUDE.findall(path.read_text(errors="replace")):
            if target != folder and (src / target).is_dir():
                graph.setdefault(folder, set()).add(target)
    return graph


def find_cycle(graph):
    """One cycle as a list of folders, or None (depth-first search with colours)."""
    state, stack = {}, []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "src")
    cycle = find_cycle(folder_graph(src))
    if cycle:
        print("include cycle between folders: " + " -> ".join(cycle), file=sys.stderr)
        return 1
    print("layers: no include cycle between the folders of " + str(src))
    return 0


if __name__ == "__main__":
    sys.exit(main())
