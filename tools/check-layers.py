#!/usr/bin/env python3
"""Checks that every include of the engine points down the layers.

foundation < system < native, dialogs < script < bootstrap. archive/ is the
archive library: it includes nothing of the engine, and the engine includes
only its contract headers. Prints each include that breaks the order and
exits 1; exits 0 when there is none.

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


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the layer order", file=sys.stderr)
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
