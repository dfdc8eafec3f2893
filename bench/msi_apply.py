#!/usr/bin/env python3
"""The engine's overhead over the Windows Installer: the same package of N
files installed silently by a composed setup through "Apply Changes" and by
"msiexec /i PACKAGE /qn", alternating, R runs each; the product is removed
(untimed) after every run. Prints both medians and their ratio.

    tools/wine-session.sh python3 bench/msi_apply.py [--smoke] [--files N] [--rounds R]

Goal: the engine's median at most 10% (or 0.5 s, whichever is larger) above
msiexec's. The figures are printed; no time is asserted.
"""
import argparse
import os
import statistics
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "fixtures", "msi"))
sys.path.insert(0, HERE)
import build_package  # noqa: E402
import whole_run  # noqa: E402
import compose  # noqa: E402
import vekarchive  # noqa: E402
import vektest  # noqa: E402

GOAL_RATIO = 1.10
GOAL_SECONDS = 0.5
DONE_CODE = 1


def msiexec(arguments):
    """msiexec of the session's prefix as a program for whole_run.run."""
    path = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "msiexec.exe")
    return whole_run.Program(path, 0, cmdline=arguments)


def make_setup(work, files):
    product, package_code = "{%s}" % str(uuid.uuid4()).upper(), "{%s}" % str(uuid.uuid4()).upper()
    support = os.path.join(work, "support")
    os.makedirs(support)
    package = os.path.join(support, "setup.msi")
    build_package.build(package, product, package_code, folder="VekMsiBench", files=files)
    build_package.write_sources(support, files)
    setup = compose.Setup(title="Msi Bench", product_code=product, revision_code=package_code)
    setup.line("Set Variable", "RESULT", "")
    setup.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
    setup.line("If", "RESULT", "0", "COMPLETE", "")
    setup.line("Terminate with Exit Code", str(DONE_CODE))
    setup.line("End")
    exe = compose.compose(setup, os.path.join(work, "setup.exe"), engine=vektest.ENGINE)
    vekarchive.add_support_archive(exe, support)
    return exe, package, product


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--smoke", action="store_true", help="10 files, one round")
    ap.add_argument("--files", type=int, default=500)
    ap.add_argument("--rounds", type=int, default=5)
    a = ap.parse_args()
    files, rounds = (10, 1) if a.smoke else (a.files, a.rounds)
    with tempfile.TemporaryDirectory(prefix="vek-msi-bench-") as work:
        exe, package, product = make_setup(work, files)
        temp = os.path.join(work, "temp")
        os.makedirs(temp)
        setup = whole_run.Program(exe, 0, cmdline="/s")
        install = msiexec('/i "%s" /qn' % vektest.winpath(package))
        remove = msiexec("/x %s /qn" % product)
        engine, peer = [], []
        for _ in range(rounds):
            engine.append(whole_run.run(setup, temp, DONE_CODE).seconds)
            whole_run.run(remove, temp, 0)
            peer.append(whole_run.run(install, temp, 0).seconds)
            whole_run.run(remove, temp, 0)
        e, p = statistics.median(engine), statistics.median(peer)
        print("package of %d files, %d runs each" % (files, rounds))
        print("engine (Apply Changes): median %.3f s  runs %s" % (e, ", ".join("%.3f" % s for s in engine)))
        print("msiexec /i /qn:         median %.3f s  runs %s" % (p, ", ".join("%.3f" % s for s in peer)))
        ratio = e / p if p else float("inf")
        goal = max(p * GOAL_RATIO, p + GOAL_SECONDS)
        print("ratio %.3f; goal: engine at most %.3f s -> %s" % (ratio, goal, "met" if e <= goal else "missed"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
