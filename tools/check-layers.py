#!/usr/bin/env python3
"""Checks that every include of the engine points down the layers.

foundation < system < native, dialogs < script < bootstrap. archive/ is the
archive library: it includes nothing of the engine, and the engine includes
only its contract headers. Inside the layers named in ACYCLIC, the modules (a
.h/.cpp pair) do not include each other in a cycle either. Prints each include
that breaks the order and each cycle, and exits 1; exits 0 when there is none.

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
# Layers whose module include graph has no cycle.
ACYCLIC = ("native", "bootstrap", "archive")
SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".c", ".rc", ".rc.in")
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


def violations(root):
    found = []
    for layer, allowed in BELOW.items():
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
                    target_layer = target.split("/", 1)[0]
                    if target_layer not in BELOW:
                        continue  # third-party headers
                    line = text.count("\n", 0, match.start()) + 1
                    where = f"{os.path.relpath(path, root)}:{line}"
                    if layer == "archive" and target_layer != "archive":
                        found.append(f"{where}: archive/ includes the engine's {target}")
                    elif layer != "archive" and target_layer == "archive":
                        if target not in ARCHIVE_CONTRACT:
                            found.append(f"{where}: {target} is not part of the archive contract")
                    elif target_layer not in allowed:
                        found.append(f"{where}: {layer}/ includes {target}, a layer above it")
    return found


def module_graph(root, layer):
    """Module (path inside the layer without its extension) -> the modules of
    the same layer that its header or source includes."""
    graph = {}
    top = os.path.join(root, layer)
    for folder, _, files in os.walk(top):
        for file in sorted(files):
            if not file.endswith((".h", ".cpp")):
                continue
            path = os.path.join(folder, file)
            module = os.path.splitext(os.path.relpath(path, top))[0].replace(os.sep, "/")
            edges = graph.setdefault(module, set())
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for name in INCLUDE.findall(text):
                target = resolve(root, folder, name)
                if target is None or not target.startswith(layer + "/"):
                    continue
                other = os.path.splitext(target[len(layer) + 1:])[0]
                if other != module:
                    edges.add(other)
    return graph


def cycles(graph):
    """The strongly connected groups of more than one module, each sorted."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    for start in sorted(graph):
        if start in index:
            continue
        # Iterative Tarjan: (module, iterator over its edges).
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            module, edges = work[-1]
            advanced = False
            for other in edges:
                if other not in graph:
                    continue
                if other not in index:
                    index[other] = low[other] = len(index)
                    stack.append(other)
                    on_stack.add(other)
                    work.append((other, iter(sorted(graph[other]))))
                    advanced = True
                    break
                if other in on_stack:
                    low[module] = min(low[module], index[other])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[module])
            if low[module] == index[module]:
                group = []
                while True:
                    other = stack.pop()
                    on_stack.discard(other)
                    group.append(other)
                    if other == module:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return groups


def knots(root):
    found = []
    for layer in ACYCLIC:
        if not os.path.isdir(os.path.join(root, layer)):
            continue
        graph = module_graph(root, layer)
        for group in cycles(graph):
            links = ", ".join(f"{a} -> {b}" for a in group for b in sorted(graph[a]) if b in group)
            found.append(f"{layer}/: modules include each other in a cycle: {links}")
    return found


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    found = violations(root)
    tangled = knots(root)
    for line in found + tangled:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layer order", file=sys.stderr)
    if tangled:
        print(f"{len(tangled)} include cycle(s) inside a layer", file=sys.stderr)
    if found or tangled:
        return 1
    print("layers: every include points down; no include cycle inside " + ", ".join(ACYCLIC))
    return 0


if __name__ == "__main__":
    sys.exit(main())
