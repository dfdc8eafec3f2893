#!/usr/bin/env python3
"""Start-up beside the peer: a composed setup of one line run with /s against
an empty NSIS installer run with /S, start to exit, with peak memory.

    tools/wine-session.sh python3 bench/startup_peer.py [--smoke] [--rounds R] [--warmups W]

The setup carries a support archive of one small file (a setup without one
ends with 14); the peer is a section with no instructions. Goal: the
engine's median at most 1.10 times the peer's, its peak memory near the
peer's. The figures are printed; no time is asserted.
"""
import os
import shutil
import sys
import tempfile

import peerbench
import compose  # noqa: E402  (peerbench puts tools/ on the path)
import vektest  # noqa: E402

GOAL_RATIO = 1.10
EMPTY_NSIS = ["Target amd64-unicode", 'Name "Empty"', 'OutFile "empty.exe"', "RequestExecutionLevel admin",
              "SetCompressor /SOLID lzma", 'InstallDir "C:\\EmptyNSIS"', "Section", "SectionEnd", ""]


def make_engine(folder):
    os.makedirs(folder)
    setup = compose.Setup(title="Startup")
    setup.line("Set Variable", "BASE", "value")
    exe = compose.write_setup(os.path.join(folder, "setup.exe"), compose.script_data(setup), engine=vektest.ENGINE)
    peerbench.add_placeholder_support(exe, folder)
    return peerbench.Program(exe, "/s", 0)


def make_peer(folder):
    os.makedirs(folder)
    nsi = os.path.join(folder, "empty.nsi")
    with open(nsi, "w") as f:
        f.write("\n".join(EMPTY_NSIS))
    peerbench.makensis(nsi, folder)
    return peerbench.Program(os.path.join(folder, "empty.exe"), "/S", 0)


def main():
    _, args = peerbench.arguments(__doc__, "one round: checks that the benchmark works", 20, 3)
    rounds, warmups = args.rounds, args.warmups
    if not peerbench.build_ready():
        return 1
    work = tempfile.mkdtemp(prefix="vek-bench-startup-")
    try:
        programs = [("engine", make_engine(os.path.join(work, "engine")))]
        if peerbench.have_makensis():
            programs.append(("peer", make_peer(os.path.join(work, "peer"))))
        with peerbench.DesktopHolder():
            results = peerbench.rotate(programs, rounds, warmups, os.path.join(work, "temp"))
        title = "start-up: 1-line setup /s against an empty NSIS installer /S (%d rounds after %d warm-up)" % (
            rounds, warmups)
        if "peer" in results:
            peerbench.report_pair(title, results["engine"], results["peer"], GOAL_RATIO)
        else:
            print(title)
            print("  engine  %s" % peerbench.spread([m.seconds for m in results["engine"]]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
