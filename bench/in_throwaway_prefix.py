#!/usr/bin/env python3
"""Runs a benchmark program that removes trees for real (its own, made in
its temporary folder) inside a throw-away prefix (tests/e2e/throwaway_prefix.py):
the smoke runs of such benchmarks go through here.

    in_throwaway_prefix.py PROGRAM.exe [ARGS...]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import vektest  # noqa: E402
from throwaway_prefix import ThrowAwayPrefix  # noqa: E402

RUN_TIMEOUT_S = 600


def main():
    exe = os.path.abspath(sys.argv[1])
    with ThrowAwayPrefix() as prefix:
        program = prefix.put(exe, "bench\\" + os.path.basename(exe))
        p = prefix.wine([program] + sys.argv[2:], timeout=RUN_TIMEOUT_S)
        sys.stdout.write(p.stdout.decode("utf-8", "replace"))
        sys.stderr.write(p.stderr.decode("utf-8", "replace"))
        return p.returncode


if __name__ == "__main__":
    sys.exit(main())
