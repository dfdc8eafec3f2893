"""Composes a sample setup from the built engine and runs it under Wine,
printing its exit code and setup log. Run inside tools/wine-session.sh:
    python3 tools/sample.py BUILD_DIR"""
import os
import shutil
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
os.environ.setdefault("VEK_BUILD", os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/x86_64"))
os.environ.setdefault("VEK_SOURCE", os.path.join(here, ".."))
import vektest  # noqa: E402


def main():
    work = tempfile.mkdtemp(prefix="vek-sample-")
    try:
        setup = os.path.join(work, "sample.exe")
        shutil.copyfile(vektest.ENGINE, setup)
        log = os.path.join(work, "sample.log")
        temp = os.path.join(work, "temp")
        os.makedirs(temp)
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        result = vektest.launch(setup, "/s /l=" + vektest.winpath(log), env=env)
        print(f"sample setup: {setup}")
        print(f"exit code: {result.code}")
        if os.path.exists(log):
            print("setup log:")
            with open(log, "rb") as f:
                print(f.read().decode("utf-16-le"), end="")
        return 0 if result.code is not None else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
