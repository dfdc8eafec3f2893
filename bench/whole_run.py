#!/usr/bin/env python3
"""Speed and peak memory of a whole run, start to exit, of composed setups of
N lines, beside an NSIS installer of N straight-line instructions.

    tools/wine-session.sh python3 bench/whole_run.py [--smoke] [--sizes N,...]
                          [--rounds R] [--shapes mixed,nested-while,...]

Shapes (each script ends with "Terminate with Exit Code", so a run that
does not reach its last line fails the benchmark):
  mixed         "Set Variable" with references, If/End blocks (taken and
                skipped) and Comment lines; the NSIS peer has the same count
  nested-while  N/2 While blocks nested in one another, each left once
  labels        N/2 labels, visited by a chain of far backward GoTo jumps
  plugins       the mixed script with N plug-in command names declared

Wall time is taken by the Windows-side launcher (CreateProcess to exit);
lines per second are net of the start-up: N / (time of N lines - time of a
one-line setup of the same shape). Peak memory (working set and pagefile
use) is net of the one-line setup too and is set against twice the size of
the script text in UTF-16. For the mixed shape the NSIS peer is measured in
the same rotation, and the engine/peer ratios are printed: of the whole runs
(min, median and max each against its own), net of start-up, and of the peak
memory. The figures are printed; no time is asserted.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import compose  # noqa: E402
import vektest  # noqa: E402
import peerbench  # noqa: E402
from peerbench import run  # noqa: E402

GOAL_LINES_PER_SECOND = 1_000_000
# The mixed shape's whole run against the peer's, median to median.
GOAL_RATIO = 1.00
# Peak memory budget: this many times the script text's size in UTF-16.
MEMORY_BUDGET_FACTOR = 2
FULL_SIZES = (10_000, 100_000, 1_000_000)
SMOKE_SIZES = (2_000,)
SHAPES = ("mixed", "nested-while", "labels", "plugins")
# The code the last line of every script ends with: proof that all lines ran.
DONE_CODE = 77
VARIABLES = 50


# ---- the scripts -----------------------------------------------------------------

def mixed_lines(setup, n):
    """The 8-line group of the NSIS peer, cut to N lines with its blocks closed."""
    setup.line("Set Variable", "BASE", "value")
    group = 0
    while len(setup.lines) + 8 <= n - 1:
        v = "V%d" % (group % VARIABLES)
        setup.line("If", "BASE", "0", "value", "FALSE")       # taken
        setup.line("Set Variable", v, "x$BASE$y")
        setup.line("End")
        setup.line("If", "BASE", "0", "other", "FALSE")       # skipped
        setup.line("Set Variable", "SKIPPED", "never")
        setup.line("End")
        setup.line("Comment", "a comment")
        setup.line("Set Variable", v, "x$BASE$y")
        group += 1
    while len(setup.lines) < n - 1:
        setup.line("Comment", "a comment")


def nested_while_lines(setup, n):
    """Every level is entered once; the innermost line ends the condition, and
    each Wend then goes back to its While, which leaves for the next Wend."""
    depth = max(1, (n - 3) // 2)
    setup.line("Set Variable", "GO", "TRUE")
    for _ in range(depth):
        setup.line("While", "GO", "0", "TRUE", "FALSE")
    setup.line("Set Variable", "GO", "FALSE")
    for _ in range(depth):
        setup.line("Wend")


def label_lines(setup, n):
    """Labels L0..Lk-1, the even ones first: L(i) jumps to L(i+1), which lies
    half the script away."""
    count = max(2, (n - 2) // 2)
    order = list(range(0, count, 2)) + list(range(1, count, 2))
    setup.line("GoTo Label", "L0")
    for i in order:
        setup.line("Label", "L%d" % i)
        setup.line("GoTo Label", "L%d" % (i + 1) if i + 1 < count else "DONE")
    setup.line("Label", "DONE")


def build_setup(shape, n):
    setup = compose.Setup(title="Bench")
    if shape == "nested-while":
        nested_while_lines(setup, n)
    elif shape == "labels":
        label_lines(setup, n)
    else:
        mixed_lines(setup, n)
        if shape == "plugins":
            setup.plugin_commands = ["Plugin Command %d" % i for i in range(n)]
    setup.line("Terminate with Exit Code", str(DONE_CODE))
    return setup


def peer_nsis(n, out_nsi, exe_name):
    """The NSIS peer of a mixed script of N lines (StrCmp/StrCpy/Nop groups)."""
    head = ["Target amd64-unicode", 'Name "Interp"', 'OutFile "%s"' % exe_name, "RequestExecutionLevel admin",
            "SetCompressor /SOLID lzma", 'InstallDir "C:\\InterpNSIS"'] + ["Var V%d" % k for k in range(VARIABLES)]
    body = ['  StrCpy $0 "value"']
    k = 0
    while len(body) + 8 <= n:
        v = "$V%d" % (k % VARIABLES)
        body += ['  StrCmp $0 "value" 0 +3', '  StrCpy %s "x$0y"' % v, "  Nop",
                 '  StrCmp $0 "other" 0 +3', '  StrCpy $R9 "never"', "  Nop",
                 "  Nop", '  StrCpy %s "x$0y"' % v]
        k += 1
    while len(body) < n:
        body.append("  Nop")
    with open(out_nsi, "w") as f:
        f.write("\n".join(head + ["Section"] + body + ["SectionEnd", ""]))


# ---- building and running -------------------------------------------------------------

class Program:
    def __init__(self, exe, lines, text_units=0, cmdline=""):
        self.exe = exe
        self.lines = lines
        self.text_units = text_units  # UTF-16 code units of the script text
        self.cmdline = cmdline


def make_engine_setup(folder, shape, n):
    os.makedirs(folder)
    setup = build_setup(shape, n)
    data = compose.script_data(setup)
    exe = compose.write_setup(os.path.join(folder, "setup.exe"), data, engine=vektest.ENGINE)
    peerbench.add_placeholder_support(exe, folder)
    units = len(data.decode("utf-8-sig").encode("utf-16-le")) // 2
    return Program(exe, len(setup.lines), units, "/s")


def make_peer(folder, n):
    os.makedirs(folder)
    nsi = os.path.join(folder, "peer.nsi")
    peer_nsis(n, nsi, "peer.exe")
    done = subprocess.run(["makensis", "-V1", nsi], cwd=folder, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("makensis failed: " + done.stdout.decode(errors="replace")[-2000:])
    return Program(os.path.join(folder, "peer.exe"), n, 0, "/S")


# ---- reporting ----------------------------------------------------------------------

def mib(n):
    return n / (1024 * 1024)


def spread(values):
    return "%.3f/%.3f/%.3f" % (min(values), statistics.median(values), max(values))


def summary(label, runs, base, lines, budget=None):
    """Prints one program's figures; returns (net seconds, net peak working set)."""
    times = [m.seconds for m in runs]
    net = statistics.median(times) - statistics.median(m.seconds for m in base)
    rate = lines / net if net > 0 else float("inf")
    ws = max(m.working_set for m in runs)
    pf = max(m.pagefile for m in runs)
    net_ws = ws - max(m.working_set for m in base)
    net_pf = pf - max(m.pagefile for m in base)
    print("  %-7s wall min/median/max %s s, net of start-up %.3f s: %s lines/s" % (label, spread(times), net,
          "{:,.0f}".format(rate)))
    print("          peak working set %.1f MiB (net %.1f MiB), peak pagefile %.1f MiB (net %.1f MiB)"
          % (mib(ws), mib(net_ws), mib(pf), mib(net_pf)))
    if budget is not None:
        peak = max(net_ws, net_pf)
        print("          goal %s lines/s: %s (%.2fx); memory budget %.1f MiB: %s (%.2fx)" % (
            "{:,}".format(GOAL_LINES_PER_SECOND), "met" if rate >= GOAL_LINES_PER_SECOND else "MISSED",
            rate / GOAL_LINES_PER_SECOND, mib(budget), "met" if peak < budget else "MISSED", peak / budget))
    return net, net_ws


def ratio_line(engine_runs, peer_runs, net, peer_net):
    """Engine over peer: whole runs (min/median/max, each of its own), net of start-up, peak memory."""
    def stats(runs):
        times = [m.seconds for m in runs]
        return min(times), statistics.median(times), max(times)
    whole = [e / p for e, p in zip(stats(engine_runs), stats(peer_runs))]
    memory = max(max(m.working_set, m.pagefile) for m in engine_runs) / \
        max(max(m.working_set, m.pagefile) for m in peer_runs)
    return ("  ratio engine/peer: whole run min/median/max %.2f/%.2f/%.2f (goal at most %.2f: %s), "
            "net of start-up %.2f, peak memory %.2f" % (
                whole[0], whole[1], whole[2], GOAL_RATIO, "met" if whole[1] <= GOAL_RATIO else "MISSED",
                net / peer_net if peer_net > 0 else float("inf"), memory))


def measure_size(work, shape, n, rounds, warmups, peer_ok):
    folder = os.path.join(work, "%s-%d" % (shape, n))
    engine = make_engine_setup(os.path.join(folder, "engine"), shape, n)
    engine_base = make_engine_setup(os.path.join(folder, "engine-base"), shape, 1)
    peer = peer_base = None
    if peer_ok and shape == "mixed":
        peer = make_peer(os.path.join(folder, "peer"), n)
        peer_base = make_peer(os.path.join(folder, "peer-base"), 1)
    temp = os.path.join(folder, "temp")
    pairs = [("engine", engine, DONE_CODE), ("base", engine_base, DONE_CODE)]
    if peer:
        pairs += [("peer", peer, 0), ("peer-base", peer_base, 0)]
    results = {name: [] for name, _, _ in pairs}
    # Alternating, after warm-up runs: a drift of the machine hits both programs alike.
    for round_index in range(warmups + rounds):
        for name, program, code in pairs:
            m = run(program, temp, code)
            if round_index >= warmups:
                results[name].append(m)
    budget = MEMORY_BUDGET_FACTOR * 2 * engine.text_units
    print("%s, %s lines (script text %.1f MiB in UTF-16; %d rounds after %d warm-up)" % (
        shape, "{:,}".format(engine.lines), mib(2 * engine.text_units), rounds, warmups))
    net, _ = summary("engine", results["engine"], results["base"], engine.lines, budget)
    if peer:
        peer_net, _ = summary("peer", results["peer"], results["peer-base"], peer.lines)
        print(ratio_line(results["engine"], results["peer"], net, peer_net))
    sys.stdout.flush()
    shutil.rmtree(folder, ignore_errors=True)


def main():
    def add(ap):
        ap.add_argument("--sizes", help="comma-separated line counts (default %s)" % ",".join(map(str, FULL_SIZES)))
        ap.add_argument("--shapes", default=",".join(SHAPES))

    ap, args = peerbench.arguments(__doc__, "small sizes, one round: checks that the benchmark works", 5, 1, add)
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else list(SMOKE_SIZES if args.smoke else FULL_SIZES)
    rounds, warmups = args.rounds, args.warmups
    shapes = args.shapes.split(",")
    for shape in shapes:
        if shape not in SHAPES:
            ap.error("unknown shape " + shape)
    if not peerbench.build_ready():
        return 1
    peer_ok = shutil.which("makensis") is not None
    if not peer_ok:
        print("peer skipped: makensis not found (Debian package nsis)")
    work = tempfile.mkdtemp(prefix="vek-bench-")
    # A window held open for the whole series keeps the Wine desktop up: one
    # that starts and stops with every run adds seconds of noise.
    holder = subprocess.Popen([vektest.WINE_RUN, "notepad.exe"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for shape in shapes:
            for n in sizes:
                measure_size(work, shape, n, rounds, warmups, peer_ok)
    finally:
        holder.kill()
        holder.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
