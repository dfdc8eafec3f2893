"""Registry and file snapshots taken inside the session's prefix by
tools/snapshot.exe, and their comparison: what an install left behind, what an
uninstall or rollback failed to put back."""
import os
import shutil
import tempfile

import vektest

SNAPSHOT = os.path.join(vektest.BUILD, "tools", "snapshot.exe")


def take(registry=(), folders=(), view=None, env=None, prefix=None):
    """Lines of a snapshot of the registry subtrees (e.g. "HKCU\\Software\\X")
    and folders (Linux paths or Windows paths), sorted as the helper prints them.
    ENV: the environment of another prefix (own_prefix.OwnPrefix.env).
    PREFIX: a throw-away prefix (throwaway_prefix.ThrowAwayPrefix), which has no
    Z: drive: the helper and its output then live on its drive D:, and folders
    are Windows paths or Linux paths on that drive."""
    if prefix is not None:
        return _take_in(prefix, registry, folders, view)
    fd, out = tempfile.mkstemp(prefix="vek-snapshot-", suffix=".txt")
    os.close(fd)
    try:
        args = [SNAPSHOT, "--out", vektest.winpath(out)]
        for key in registry:
            args += ["--reg", key]
        for folder in folders:
            args += ["--dir", folder if ":" in folder else vektest.winpath(folder)]
        if view:
            args += ["--view", str(view)]
        p = vektest.wine(args, env=env) if env else vektest.wine(args)
        if p.returncode != 0:
            raise AssertionError(f"snapshot failed ({p.returncode}): {p.stderr.decode('utf-8', 'replace')}")
        with open(out, encoding="utf-8") as f:
            return f.read().splitlines()
    finally:
        os.unlink(out)


def _take_in(prefix, registry, folders, view):
    program = getattr(prefix, "snapshot_program", None)
    if program is None:
        program = prefix.snapshot_program = prefix.put(SNAPSHOT, "vek-tools\\snapshot.exe")
    work = prefix.scratch()
    try:
        out = os.path.join(work, "snapshot.txt")
        args = [program, "--out", prefix.win(out)]
        for key in registry:
            args += ["--reg", key]
        for folder in folders:
            args += ["--dir", folder if ":" in folder else prefix.win(folder)]
        if view:
            args += ["--view", str(view)]
        p = prefix.wine(args)
        if p.returncode != 0:
            raise AssertionError(f"snapshot failed ({p.returncode}): {p.stderr.decode('utf-8', 'replace')}")
        with open(out, encoding="utf-8") as f:
            return f.read().splitlines()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def _entries(lines):
    """Entry name -> its state ("value K [N]" -> "REG_SZ:...", "file P" -> "size=... sha256=...")."""
    entries = {}
    for line in lines:
        if line.startswith("value "):
            name, _, state = line.partition(" = ")
        elif line.startswith("file "):
            name, _, state = line.partition(" size=")
            state = "size=" + state
        else:
            name, state = line, ""
        entries[name] = state
    return entries


def diff(before, after, ignore=()):
    """What changed between two snapshots, one line per entry; empty when equal.
    Entries whose name contains any text of IGNORE are left out."""
    a, b = _entries(before), _entries(after)
    lines = []
    for name in sorted(set(a) | set(b), key=str.lower):
        if any(part.lower() in name.lower() for part in ignore):
            continue
        if name not in b:
            lines.append(f"- {name} {a[name]}".rstrip())
        elif name not in a:
            lines.append(f"+ {name} {b[name]}".rstrip())
        elif a[name] != b[name]:
            lines.append(f"~ {name}: {a[name]} -> {b[name]}")
    return lines


def assert_same(test, before, after, ignore=(), what="snapshot"):
    changes = diff(before, after, ignore)
    test.assertEqual([], changes, f"{what} differs:\n" + "\n".join(changes))
