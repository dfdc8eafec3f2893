#!/usr/bin/env python3
"""Checks that every include of the engine points down the layers, and that
the modules inside a layer include each other without a cycle.

foundation < system < native, dialogs < script < bootstrap. archive/ is the
archive library: it includes nothing of the engine, and the engine includes
only its contract headers. Inside a layer a module is a .h/.cpp pair named
alike (script/commands/Files.h with script/commands/Files.cpp); module A
depends on module B when any file of A includes a file of B. Prints each
include that breaks the order and each cycle of modules, and exits 1; exits 0
when there is none.

Usage: check-layers.py [SOURCE_ROOT]
"""
import os
import re
import sys

BELOW = {
    "foundation": {"foundation"},
    "system": {"foundation", "system"},
    "native": {"foundation", "system", "native"},
    "dialogs": {"foundation", "system", "dialogs"},
    "script": {"foundation", "system", "native", "dialogs", "script"},
    "bootstrap": {"foundation", "system", "native", "dialogs", "script", "bootstrap"},
    "archive": {"archive"},
    "companions": {"companions"},
}
ENGINE = [layer for layer in BELOW if layer not in ("archive", "companions")]
# What the archive library shares with the engine.
ARCHIVE_CONTRACT = {"archive/ArchiveText.h", "archive/ExtractExchange.h", "archive/ModulePath.h",
                    "archive/PasswordExchange.h", "archive/VekLibApi.h"}
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".c", ".rc", ".rc.in")
MODULE_ENDINGS = (".h", ".hpp", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def resolve(root, including_dir, name):
    """The repository path an include names, or None when it is outside the tree."""
    for base in (including_dir, root):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.exists(candidate):
            rel = os.path.relpath(candidate, root)
            return None if rel.startswith("..") else rel.replace(os.sep, "/")
    # Not found: judge by the name as written from the root ("layer/File.h").
    rel = os.path.normpath(name).replace(os.sep, "/")
    return None if rel.startswith("..") else rel


def includes(root):
    """(layer, including file, line, included file) for each include of the engine's own files."""
    for layer in BELOW:
        top = os.path.join(root, layer)
        for folder, _, files in os.walk(top):
            for file in sorted(files):
                if not file.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.join(folder, file)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    name = match.group(1)
                    if "@" in name:  # configured paths (CMake variables)
                        continue
                    target = resolve(root, folder, name)
                    if target is None:
                        continue
                    if target.split("/", 1)[0] not in BELOW:
                        continue  # third-party headers
                    line = text.count("\n", 0, match.start()) + 1
                    yield layer, os.path.relpath(path, root).replace(os.sep, "/"), line, target


def violations(root):
    found = []
    for layer, path, line, target in includes(root):
        target_layer = target.split("/", 1)[0]
        where = f"{path}:{line}"
        if layer == "archive" and target_layer != "archive":
            found.append(f"{where}: archive/ includes the engine's {target}")
        elif layer != "archive" and target_layer == "archive":
            if target not in ARCHIVE_CONTRACT:
                found.append(f"{where}: {target} is not part of the archive contract")
        elif target_layer not in BELOW[layer]:
            found.append(f"{where}: {layer}/ includes {target}, a layer above it")
    return found


def module_of(path):
    """The module a source file belongs to: its path without the ending."""
    for ending in MODULE_ENDINGS:
        if path.endswith(ending):
            return path[: -len(ending)]
    return None


def module_graph(root):
    """Per layer: module -> the modules of the same layer it includes."""
    graphs = {}
    for layer, path, _, target in includes(root):
        source, included = module_of(path), module_of(target)
        if source is None or included is None or source == included:
            continue
        if target.split("/", 1)[0] != layer:
            continue
        graphs.setdefault(layer, {}).setdefault(source, set()).add(included)
    return graphs


def cycles(graph):
    """The strongly connected components of more than one module, each sorted (Tarjan, without recursion)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    found.append(sorted(component))
    return sorted(found)


def cycle_path(graph, members):
    """One closed walk through a cycle's modules, to show where to cut."""
    inside = set(members)
    start = members[0]
    # Breadth-first from START back to START inside the component.
    previous = {}
    queue = [start]
    while queue:
        node = queue.pop(0)
        for nxt in sorted(graph.get(node, ())):
            if nxt not in inside or nxt in previous:
                continue
            previous[nxt] = node
            if nxt == start:
                queue = []
                break
            queue.append(nxt)
    walk = [start]
    node = previous.get(start)
    while node is not None and node != start:
        walk.append(node)
        node = previous.get(node)
    walk.append(start)
    return list(reversed(walk))


def module_cycles(root):
    """The text of each cycle of modules inside a layer."""
    found = []
    for layer, graph in sorted(module_graph(root).items()):
        for members in cycles(graph):
            text = (f"{layer}/: modules include each other in a cycle: " + " -> ".join(cycle_path(graph, members)) +
                    (f" (all of {', '.join(members)})" if len(members) > 2 else ""))
            found.append(text)
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    found = violations(root)
    for line in found:
        print(line)
    failing = module_cycles(root)
    for text in failing:
        print(text)
    if found:
        print(f"{len(found)} include(s) break the layer order", file=sys.stderr)
    if failing:
        print(f"{len(failing)} include cycle(s) inside a layer", file=sys.stderr)
    if found or failing:
        return 1
    print("layers: every include points down, no module cycle inside a layer")
    return 0


if __name__ == "__main__":
    sys.exit(main())
