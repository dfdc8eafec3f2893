#!/usr/bin/env python3
"""Native install and uninstall of a 2,000-file payload with 200 registry
values and 50 INI keys, run silently, beside an NSIS installer and
uninstaller doing the same work.

    tools/wine-session.sh python3 bench/native_install.py [--smoke] [--rounds R] [--warmups W]

The payload is 20 folders x 100 files of 1-60 KB, semi-compressible (61 MB,
seed 1). The engine's setup carries it in its support archive and installs it
with "Install Files" into TARGETDIR, then writes the registry values and INI
keys and runs "Apply Changes"; its uninstall is the cached engine run with
REMOVE=TRUE. The peer is built with makensis (Debian package nsis): File /r,
WriteRegStr and WriteINIStr; its uninstaller removes the same again.

Both programs alternate after warm-up runs; wall time is taken by the
Windows-side launcher. Printed: min/median/max per program and step, and the
engine/peer ratio of the medians. No time is asserted.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("VEK_SOURCE", os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import compose  # noqa: E402
import vekarchive  # noqa: E402
import vektest  # noqa: E402
import peerbench  # noqa: E402
from test_run_control import prefix_path  # noqa: E402

FULL = {"folders": 20, "files": 100, "values": 200, "ini_keys": 50}
SMOKE = {"folders": 2, "files": 10, "values": 10, "ini_keys": 5}
MIN_FILE, MAX_FILE = 1000, 60000
RUN_TIMEOUT_MS = 1_800_000
# Where the two programs install, inside the prefix.
ENGINE_TARGET = "C:\\BenchVek"
PEER_TARGET = "C:\\BenchNSIS"
ENGINE_KEY = "Software\\BenchVek"
PEER_KEY = "Software\\BenchNSIS"
INI_NAME = "bench.ini"
INI_SECTION = "Bench"
# The engine's run ends with this code once every line ran.
DONE_CODE = 77


# ---- the payload and the two setups ----------------------------------------------------

def make_payload(root, size):
    """The payload of the peer benchmark (fixed seed): every fourth byte random."""
    random.seed(1)
    for d in range(size["folders"]):
        folder = os.path.join(root, "dir%02d" % d)
        os.makedirs(folder, exist_ok=True)
        for f in range(size["files"]):
            n = random.randint(MIN_FILE, MAX_FILE)
            data = bytes(random.getrandbits(8) if i % 4 == 0 else 65 + (i % 26) for i in range(n))
            with open(os.path.join(folder, "file%03d.dat" % f), "wb") as out:
                out.write(data)


def payload_files(root):
    """(relative source path, target subfolder) of every payload file, sorted."""
    pairs = []
    for folder, _, files in os.walk(root):
        for name in sorted(files):
            rel = os.path.relpath(os.path.join(folder, name), root)
            pairs.append((rel.replace("/", "\\"), os.path.dirname(rel).replace("/", "\\")))
    return sorted(pairs)


def peer_script(payload, size, out_nsi, exe_name):
    """The NSIS peer: the payload, the registry values and the INI keys, and an
    uninstaller that takes each of them away again."""
    lines = ["Target amd64-unicode", 'Name "Bench"', 'OutFile "%s"' % exe_name, "RequestExecutionLevel admin",
             "SetCompressor /SOLID lzma", 'InstallDir "%s"' % PEER_TARGET, "Section",
             '  SetOutPath "$INSTDIR"', '  File /r "%s/*.*"' % payload]
    lines += ['  WriteRegStr HKLM "%s" "Value%03d" "Data %03d"' % (PEER_KEY, i, i) for i in range(size["values"])]
    lines += ['  WriteINIStr "$INSTDIR\\%s" "%s" "Key%02d" "Value %02d"' % (INI_NAME, INI_SECTION, i, i)
              for i in range(size["ini_keys"])]
    lines += ['  WriteUninstaller "$INSTDIR\\uninst.exe"', "SectionEnd", 'Section "Uninstall"']
    lines += ['  DeleteINIStr "$INSTDIR\\%s" "%s" "Key%02d"' % (INI_NAME, INI_SECTION, i)
              for i in range(size["ini_keys"])]
    lines += ['  DeleteRegValue HKLM "%s" "Value%03d"' % (PEER_KEY, i) for i in range(size["values"])]
    lines += ['  DeleteRegKey /ifempty HKLM "%s"' % PEER_KEY, '  RMDir /r "$INSTDIR"', "SectionEnd", ""]
    with open(out_nsi, "w") as f:
        f.write("\n".join(lines))


def new_code():
    return "{%s}" % str(uuid.uuid4()).upper()


def engine_setup(payload, size):
    """The engine's setup of the same work, in native mode with the logs written ahead."""
    setup = compose.Setup(title="BenchVek", product_code=new_code(), revision_code=new_code())
    header = "00000010"
    setup.file_groups = [{"header": header, "files": [list(p) for p in payload_files(payload)]}]
    setup.line("Set Variable", "NATIVE_ENGINE", "TRUE")
    setup.line("Set Variable", "TARGETDIR", ENGINE_TARGET)
    # The cached engine started with REMOVE=TRUE only removes, as a real setup does.
    setup.line("If", "REMOVE", "0", "TRUE", "")
    setup.line("Apply Changes", "", "RESULT", "FALSE", "TRUE")
    setup.line("Else")
    # Install Files: 3 target folder, 4-6 attributes, 7 fail when a file is not installed,
    # 9 self-register, 10 shared, 11 permanent, 12 only when missing.
    setup.line("Install Files", "", "", "$TARGETDIR$", "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE", "FALSE",
               "FALSE", "FALSE", header=header)
    # Write Registry: 1 permanence, 2 root code, 3 key, 4 value name, 5 data, 6 string flag, 7 type.
    for i in range(size["values"]):
        setup.line("Write Registry", "0", "2", ENGINE_KEY, "Value%03d" % i, "Data %03d" % i, "TRUE", "STRING")
    # Edit INI File: 1 folder, 2 file, 3 mode, 4 section, 5 key, 6 value.
    for i in range(size["ini_keys"]):
        setup.line("Edit INI File", "$TARGETDIR$", INI_NAME, "0", INI_SECTION, "Key%02d" % i, "Value %02d" % i)
    setup.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
    setup.line("End")
    setup.line("Terminate with Exit Code", str(DONE_CODE))
    return setup


class Program:
    def __init__(self, exe, cmdline, code):
        self.exe, self.cmdline, self.code = exe, cmdline, code


def build_peer(folder, payload, size):
    os.makedirs(folder)
    nsi = os.path.join(folder, "peer.nsi")
    peer_script(os.path.abspath(payload), size, nsi, "peer.exe")
    done = subprocess.run(["makensis", "-V1", nsi], cwd=folder, capture_output=True)
    if done.returncode != 0:
        raise RuntimeError("makensis failed: " + done.stdout.decode(errors="replace")[-2000:])
    install = Program(os.path.join(folder, "peer.exe"), "/S", 0)
    # _?= keeps the uninstaller in place and makes it run (and end) in this process.
    uninstall = Program(None, "/S _?=%s" % PEER_TARGET, 0)
    return install, uninstall


def build_engine(folder, payload, size):
    os.makedirs(folder)
    setup = engine_setup(payload, size)
    exe = compose.write_setup(os.path.join(folder, "setup.exe"), compose.script_data(setup), engine=vektest.ENGINE)
    # Install Files takes its sources from the data folder beside the setup;
    # the support archive carries nothing the run needs.
    shutil.copytree(payload, os.path.join(folder, "data"))
    support = os.path.join(folder, "support")
    os.makedirs(support)
    with open(os.path.join(support, "readme.txt"), "wb") as f:
        f.write(b"bench\r\n")
    vekarchive.add_support_archive(exe, support)
    return Program(exe, "/s", DONE_CODE), Program(None, "/s REMOVE=TRUE MODIFY=FALSE", DONE_CODE)


# ---- running and reporting ---------------------------------------------------------------

def run(program, exe, temp):
    """Wall seconds of one run through the launcher; raises when the run fails."""
    os.makedirs(temp, exist_ok=True)
    cmdfile = os.path.join(temp, "cmdline.txt")
    with open(cmdfile, "w", encoding="utf-8") as f:
        f.write('"%s" %s' % (exe if ":" in exe else vektest.winpath(exe), program.cmdline))
    args = [vektest.WINE_RUN, vektest.LAUNCHER, "--stats", "--timeout", str(RUN_TIMEOUT_MS),
            "--cmdline-file", vektest.winpath(cmdfile), "--"]
    out = subprocess.run(args, capture_output=True, timeout=RUN_TIMEOUT_MS / 1000 + 60).stdout.decode(errors="replace")
    fields = dict(line.split(": ", 1) for line in out.splitlines() if ": " in line)
    if "exitcode" not in fields:
        raise RuntimeError("%s: no exit code from the launcher:\n%s" % (exe, out))
    if int(fields["exitcode"]) != program.code:
        raise RuntimeError("%s %s ended with %s, expected %d" % (exe, program.cmdline, fields["exitcode"], program.code))
    return float(fields["elapsed_ms"]) / 1000


def spread(values):
    return "%.3f/%.3f/%.3f s" % (min(values), statistics.median(values), max(values))


def report(results):
    for step in ("install", "uninstall"):
        line = "  %-9s" % step
        medians = {}
        for name in ("engine", "peer"):
            times = results.get((name, step))
            if times:
                medians[name] = statistics.median(times)
                line += "  %s min/median/max %s" % (name, spread(times))
        if len(medians) == 2 and medians["peer"] > 0:
            ratio = medians["engine"] / medians["peer"]
            line += "  ratio engine/peer %.2f (%s)" % (ratio, "goal met" if ratio <= 1 else "goal MISSED")
        print(line)
    sys.stdout.flush()


def engine_ready():
    """The engine runs native install commands and "Apply Changes": a setup of
    one "Create Folder" line and "Apply Changes" must reach its last line."""
    work = tempfile.mkdtemp(prefix="vek-bench-probe-")
    try:
        # Codes of its own: the probe stays installed, and the measured setup must not find it.
        setup = compose.Setup(title="Probe", product_code=new_code(), revision_code=new_code())
        setup.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        setup.line("Create Folder", "C:\\BenchProbe")
        setup.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        setup.line("Terminate with Exit Code", str(DONE_CODE))
        exe = compose.write_setup(os.path.join(work, "probe.exe"), compose.script_data(setup), engine=vektest.ENGINE)
        peerbench.add_placeholder_support(exe, work, b"probe\r\n")
        result = vektest.launch(exe, "/s")
        return result.code == DONE_CODE
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    _, args = peerbench.arguments(__doc__, "a small payload, one round: checks the benchmark works", 5, 1)
    size = SMOKE if args.smoke else FULL
    rounds, warmups = args.rounds, args.warmups
    if not peerbench.build_ready():
        return 1
    work = tempfile.mkdtemp(prefix="vek-bench-native-")
    holder = subprocess.Popen([vektest.WINE_RUN, "notepad.exe"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        payload = os.path.join(work, "payload")
        make_payload(payload, size)
        total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(payload) for f in fs)
        print("payload: %d files, %.1f MB; %d registry values, %d INI keys; %d rounds after %d warm-up" % (
            size["folders"] * size["files"], total / 1e6, size["values"], size["ini_keys"], rounds, warmups))
        programs = {}
        if shutil.which("makensis"):
            programs["peer"] = build_peer(os.path.join(work, "peer"), payload, size) + (PEER_TARGET + "\\uninst.exe",)
        else:
            print("peer skipped: makensis not found (Debian package nsis)")
        if engine_ready():
            install, uninstall = build_engine(os.path.join(work, "engine"), payload, size)
            cached = None  # the uninstall runs the engine cache's copy, found after the first install
            programs["engine"] = (install, uninstall, cached)
        else:
            print("engine skipped: this build does not run native install commands with \"Apply Changes\" yet")
        results = {}
        temp = os.path.join(work, "temp")
        for round_index in range(warmups + rounds):
            for name, (install, uninstall, uninstaller) in programs.items():
                seconds = run(install, install.exe, temp)
                if uninstaller is None:
                    uninstaller = find_engine_uninstaller()
                    programs[name] = (install, uninstall, uninstaller)
                removal = run(uninstall, uninstaller, temp)
                left = [rel for rel, _ in payload_files(payload)
                        if os.path.exists(prefix_path(ENGINE_TARGET + "\\" + rel))]
                if name == "engine" and left:
                    raise RuntimeError("the engine's uninstall left %d payload files behind" % len(left))
                if name == "engine" and os.path.exists(prefix_path(ENGINE_TARGET)):
                    raise RuntimeError("the engine's uninstall left %s behind: %s" % (
                        ENGINE_TARGET, os.listdir(prefix_path(ENGINE_TARGET))))
                if round_index >= warmups:
                    results.setdefault((name, "install"), []).append(seconds)
                    results.setdefault((name, "uninstall"), []).append(removal)
        report(results)
    finally:
        holder.kill()
        holder.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


def find_engine_uninstaller():
    """The cached engine the install registered as its UninstallString."""
    p = vektest.wine(["reg", "query", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\BenchVek",
                      "/v", "UninstallString"])
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        if "UninstallString" in line:
            value = line.split("REG_SZ", 1)[1].strip()
            return value.split('"')[1] if value.startswith('"') else value.split(" ")[0]
    raise RuntimeError("the engine's install registered no uninstaller")


if __name__ == "__main__":
    sys.exit(main())
