#!/usr/bin/env python3
"""The engine's overhead over the Windows Installer: the same package of N
files installed silently by a composed setup through "Apply Changes" and by
"msiexec /i PACKAGE /qn", alternating after warm-up runs; the product is
removed (untimed) after every run. Prints min/median/max of both and their
ratios.

    tools/wine-session.sh python3 bench/msi_apply.py [--smoke] [--files N] [--rounds R] [--warmups W]

Goal: the engine's median at most 1.10 times msiexec's. The figures are
printed; no time is asserted.
"""
import os
import sys
import tempfile
import uuid

import peerbench
sys.path.insert(0, os.path.join(peerbench.SOURCE, "tests", "fixtures", "msi"))
import build_package  # noqa: E402
import compose  # noqa: E402
import vekarchive  # noqa: E402
import vektest  # noqa: E402

GOAL_RATIO = 1.10
DONE_CODE = 1


def msiexec(arguments):
    """msiexec of the session's prefix as a program for peerbench.run."""
    path = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "msiexec.exe")
    return peerbench.Program(path, arguments, 0)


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
    _, a = peerbench.arguments(__doc__, "10 files, one round", 7, 1,
                               lambda ap: ap.add_argument("--files", type=int, default=500))
    files = 10 if a.smoke else a.files
    rounds, warmups = a.rounds, a.warmups
    if not peerbench.build_ready():
        return 1
    with tempfile.TemporaryDirectory(prefix="vek-msi-bench-") as work:
        exe, package, product = make_setup(work, files)
        temp = os.path.join(work, "temp")
        os.makedirs(temp)
        remove = msiexec("/x %s /qn" % product)
        programs = [("engine", peerbench.Program(exe, "/s", DONE_CODE)),
                    ("peer", msiexec('/i "%s" /qn' % vektest.winpath(package)))]
        with peerbench.DesktopHolder():
            results = peerbench.rotate(programs, rounds, warmups, temp, lambda name: peerbench.run(remove, temp))
        peerbench.report_pair("Windows Installer install of a %d-file package: Apply Changes against "
                              "msiexec /i /qn (%d rounds after %d warm-up)" % (files, rounds, warmups),
                              results["engine"], results["peer"], GOAL_RATIO)
    return 0


if __name__ == "__main__":
    sys.exit(main())
