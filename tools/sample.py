"""Composes a sample setup whose script sets variables and ends with a chosen
exit code, runs it silently under Wine with a setup log, and prints the exit
code and the log. Run inside tools/wine-session.sh:
    python3 tools/sample.py BUILD_DIR [EXIT_CODE]"""
import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)
os.environ.setdefault("VEK_BUILD", os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/x86_64"))
os.environ.setdefault("VEK_SOURCE", os.path.join(here, ".."))
import vektest  # noqa: E402
import compose  # noqa: E402
import vekarchive  # noqa: E402


def sample_setup(exit_code):
    s = compose.Setup(title="Sample", version="1.2.3")
    s.line("Comment", "The sample's own variables")
    s.line("Set Variable", "GREETING", "Hello from $TITLE$ $VERSION$")
    s.line("Set Variable", "RESULT", str(exit_code))
    s.line("If", "GREETING", "3", "hello", "FALSE")
    s.line("Evaluate Expression", '$RESULT$ = "%d"' % exit_code, "CHECKED")
    s.line("End")
    s.line("If", "CHECKED", "0", "TRUE")
    s.line("Terminate with Exit Code", "$RESULT$")
    s.line("End")
    s.line("Terminate with Exit Code", "1")
    return s


def main():
    exit_code = int(sys.argv[2]) if len(sys.argv) > 2 else 3010
    work = tempfile.mkdtemp(prefix="vek-sample-")
    try:
        setup = compose.compose(sample_setup(exit_code), os.path.join(work, "sample.exe"), engine=vektest.ENGINE)
        support = os.path.join(work, "support")
        os.makedirs(support)
        with open(os.path.join(support, "readme.txt"), "w") as f:
            f.write("Sample support file\n")
        vekarchive.add_support_archive(setup, support)
        log = os.path.join(work, "sample.log")
        temp = os.path.join(work, "temp")
        os.makedirs(temp)
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        result = vektest.launch(setup, "/s /l=" + vektest.winpath(log), env=env)
        print(f"sample setup: {setup}")
        print(f"exit code: {result.code} (chosen: {exit_code})")
        if os.path.exists(log):
            print("setup log:")
            with open(log, "rb") as f:
                print(f.read().decode("utf-16-le"), end="")
        return 0 if result.code == exit_code else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
