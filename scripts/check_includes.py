#!/usr/bin/env python3
"""Checks the include graph of the tree's own code: layers only look down, and
no folder's concepts include each other in a loop.

  scripts/check_includes.py [--dot]

A concept is a header with its implementation files, wherever its folder keeps
them: host/input_file.h and host/posix/input_file.cc are one concept, so a
system seam implementing its portable header is no loop. Prints each
violation and exits 1 when there is one; --dot prints the folder graph in
Graphviz form instead.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Each folder may include its own files and those of lower ranks. bench/ and
# tests/ stand above everything and are not checked.
RANKS = {
    "platform": 0,
    "stream": 1,
    "decoding": 2,
    "engine": 3,
    "component": 4,
    "host": 5,
    "server": 5,
    "quarantine": 6,
    "milter": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def sources():
    for layer in RANKS:
        top = os.path.join(ROOT, layer)
        for folder, _, files in os.walk(top):
            for name in files:
                if name.endswith((".h", ".cc", ".c")):
                    path = os.path.join(folder, name)
                    yield layer, os.path.relpath(path, ROOT)


def concept(layer, relpath):
    """layer/stem: the file's name without its extension or system subfolder."""
    stem = os.path.splitext(os.path.basename(relpath))[0]
    return layer + "/" + stem


def main():
    problems = []
    edges = {}  # concept -> {concept: example include}
    folder_edges = set()
    for layer, relpath in sources():
        with open(os.path.join(ROOT, relpath), encoding="utf-8", errors="replace") as f:
            text = f.read()
        source = concept(layer, relpath)
        for target_layer, target in INCLUDE.findall(text):
            if target_layer not in RANKS:
                continue
            if target_layer != layer:
                folder_edges.add((layer, target_layer))
                if RANKS[target_layer] >= RANKS[layer]:
                    problems.append(f"{relpath}: includes {target_layer}/{target}, "
                                    f"which is not below {layer}/")
                continue
            dest = concept(layer, target)
            if dest != source:
                edges.setdefault(source, {}).setdefault(dest, f"{relpath} -> {target_layer}/{target}")

    if "--dot" in sys.argv[1:]:
        print("digraph layers {")
        for a, b in sorted(folder_edges):
            print(f'  "{a}" -> "{b}";')
        print("}")
        return 0

    # Loops among a folder's concepts: depth-first search with colours.
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, {})):
            if state.get(nxt) == 1:
                loop = stack[stack.index(nxt):] + [nxt]
                steps = [edges[a][b] for a, b in zip(loop, loop[1:])]
                problems.append("loop: " + " -> ".join(loop) + " (" + "; ".join(steps) + ")")
            elif nxt not in state:
                visit(nxt)
        stack.pop()
        state[node] = 2

    for node in sorted(edges):
        if node not in state:
            visit(node)

    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"include graph: {len(edges)} concepts with includes, "
          f"{len(folder_edges)} folder edges, all downward, no loop")
    return 0


if __name__ == "__main__":
    sys.exit(main())
