#!/usr/bin/env python3
"""Page changes of a wizard: three pages of 40 controls in a "Wizard Loop",
driven Next-Next-Back-Next again and again by the UI driver, which times each
click until the next page is shown and painted and reads the setup's working
set after it.

    tools/wine-session.sh python3 bench/wizard_pages.py [--smoke] [--rounds R]

Prints the median and the slowest page change and the working set after the
first and the last round (it should stay flat: pages are made anew at every
showing). Goal: under 50 ms a page change without transitions. No time is
asserted; the run fails only when the wizard stops answering.
"""
import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import compose  # noqa: E402
import vekarchive  # noqa: E402
import vektest  # noqa: E402

GOAL_MS = 50
FULL_ROUNDS = 100
SMOKE_ROUNDS = 3
DONE_CODE = 90
SUFFIX = " - Kestrune Wizard"
PAGES = ["Bench 1" + SUFFIX, "Bench 2" + SUFFIX, "Bench 3" + SUFFIX]
FIXTURES = os.path.join(SOURCE, "tests", "dialogs", "fixtures")
# Bound of the whole drive: generous for a loaded machine.
DRIVE_TIMEOUT_MS = 1_800_000


def setup():
    s = compose.Setup(title="Bench")
    # The goal is the page change itself: no transition frames.
    s.line("Set Variable", "FX", "")
    s.line("Label", "AGAIN")
    s.line("Wizard Loop")
    for n in (1, 2, 3):
        s.line("Display Dialog", f"BenchPage{n}", "R", "FALSE", "", "", "")
    s.line("End")
    s.line("If", "R", "0", "NEXT")
    s.line("GoTo Label", "AGAIN")
    s.line("End")
    s.line("Terminate with Exit Code", str(DONE_CODE))
    return s


def steps(rounds):
    one = [(PAGES[0], "NextButton", PAGES[1]), (PAGES[1], "NextButton", PAGES[2]),
           (PAGES[2], "BackButton", PAGES[1]), (PAGES[1], "NextButton", PAGES[2])]
    lines = []
    for _ in range(rounds):
        lines += one
        # Next on the last page leaves the loop; the script starts it again.
        lines.append((PAGES[2], "NextButton", PAGES[0]))
    lines.append((PAGES[0], "BackButton", ""))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--rounds", type=int)
    args = parser.parse_args()
    rounds = args.rounds or (SMOKE_ROUNDS if args.smoke else FULL_ROUNDS)
    work = tempfile.mkdtemp(prefix="vek-wizard-bench-")
    exe = compose.compose(setup(), os.path.join(work, "setup.exe"), engine=vektest.ENGINE)
    support = os.path.join(work, "support")
    os.makedirs(support)
    for n in (1, 2, 3):
        with open(os.path.join(FIXTURES, f"BenchPage{n}.dfm"), "rb") as f, \
                open(os.path.join(support, f"BenchPage{n}.dfm"), "wb") as out:
            out.write(f.read())
    vekarchive.add_support_archive(exe, support)
    plan = steps(rounds)
    plan_file = os.path.join(work, "steps.txt")
    with open(plan_file, "w", encoding="utf-8") as f:
        f.write("\n".join("|".join(step) for step in plan) + "\n")
    temp = os.path.join(work, "temp")
    os.makedirs(temp)
    code, lines = None, []
    running = vektest.Launch(exe, "", env={"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)},
                             timeout_ms=DRIVE_TIMEOUT_MS)
    try:
        code, lines = vektest.uidriver("steps", vektest.winpath(plan_file), exe=exe, timeout_ms=DRIVE_TIMEOUT_MS)
    finally:
        if code != 0 and running.proc.poll() is None:
            running.proc.kill()
    result = running.finish()
    if code != 0 or result.code != DONE_CODE:
        print("the wizard stopped answering:", lines[-3:], "exit code", result.code)
        return 1
    figures = [line.split("|") for line in lines if "|" in line]
    times = [float(ms) for ms, _ in figures]
    sets = [int(ws) for _, ws in figures]
    per_round = len(steps(1)) - 1
    changes = [t for i, t in enumerate(times) if i % per_round != per_round - 1]
    print(f"rounds {rounds}, page changes {len(changes)}")
    print(f"page change: median {statistics.median(changes):.1f} ms, slowest {max(changes):.1f} ms (goal {GOAL_MS} ms)")
    print(f"leaving and re-entering the loop: median {statistics.median(times[per_round - 1::per_round]):.1f} ms")
    print(f"working set: after round 1 {sets[per_round - 1] / 2**20:.1f} MiB, "
          f"after round {rounds} {sets[-1] / 2**20:.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
