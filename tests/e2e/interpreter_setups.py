"""Composes small script setups and runs them under Wine for the interpreter
tests. A script reports what it saw through its exit code ("Terminate with
Exit Code") and through the setup log."""
import os
import sys

import vektest

sys.path.insert(0, os.path.join(vektest.SOURCE, "tools"))
import compose  # noqa: E402
import vekarchive  # noqa: E402

# If operators.
EQUALS, CONTAINS, GREATER, CONTAINS_ANY_CASE, EQUALS_ANY_CASE, DEFINED, NEWER = "0", "1", "2", "3", "4", "5", "6"


class ScriptRun:
    def __init__(self, result, log_lines, folder, temp):
        self.code = result.code if result else None
        self.stdout = result.stdout if result else ""
        self.log = log_lines
        self.folder = folder
        self.temp = temp


def build(testcase, setup, support_files=None, name="setup.exe", folder=None):
    """Composes SETUP into FOLDER (default: a fresh one) with a support
    archive holding SUPPORT_FILES ({name: bytes}); returns (setup path, temp
    folder)."""
    import tempfile
    if folder:
        os.makedirs(folder, exist_ok=True)
    else:
        folder = tempfile.mkdtemp(dir=testcase.tmp)
    exe = compose.compose(setup, os.path.join(folder, name), engine=vektest.ENGINE)
    support = os.path.join(folder, "support")
    os.makedirs(support)
    files = dict(support_files or {})
    files.setdefault("placeholder.txt", b"support\r\n")
    for file_name, data in files.items():
        with open(os.path.join(support, file_name), "wb") as f:
            f.write(data)
    vekarchive.add_support_archive(exe, support)
    temp = os.path.join(folder, "temp")
    os.makedirs(temp)
    return exe, temp


def env_for(temp, win=vektest.winpath):
    """TMP and TEMP of a run; WIN names TEMP from Windows (a throw-away prefix's own)."""
    return {"TMP": win(temp), "TEMP": win(temp)}


def read_log(path):
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read().decode("utf-16-le").split("\r\n")


def run(testcase, setup, cmdline="/s", support_files=None):
    """Builds and runs SETUP silently with a log; returns ScriptRun."""
    exe, temp = build(testcase, setup, support_files)
    log = os.path.join(os.path.dirname(exe), "setup.log")
    result = vektest.launch(exe, cmdline + " /l=" + vektest.winpath(log), env=env_for(temp))
    return ScriptRun(result, read_log(log), os.path.dirname(exe), temp)


def add_runtime_error(setup, source=None):
    """Appends lines that pass the script check but always end the run with a
    runtime error, whatever commands the engine has: a jump into a loop's body
    reaches its "Break" with no loop running. The "Break" line carries SOURCE
    ((file, line) as compose takes it); returns the message it raises."""
    setup.line("Set Variable", "NEVER", "")
    setup.line("GoTo Label", "INTO_LOOP")
    setup.line("While", "NEVER", "0", "never")
    setup.line("Label", "INTO_LOOP")
    setup.line("Break", source=source)
    setup.line("Wend")
    return '"Break" is not inside a loop'


def check_lines(setup, checks, first_code=100):
    """Appends to SETUP, for each (variable, operator, value): exit with
    first_code + index when the condition does NOT hold. The value is copied
    into a variable of the script's own first, so that the whole-script check
    (which knows only declared names) lets the If through."""
    for i, (variable, op, value) in enumerate(checks):
        setup.line("Set Variable", f"CHECKED{i}", f"${variable}$")
        setup.line("If", f"CHECKED{i}", op, value, "TRUE")
        setup.line("Terminate with Exit Code", str(first_code + i))
        setup.line("End")
