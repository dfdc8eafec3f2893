"""Runs the Destructive* suites of one unit-test program in a throw-away
prefix (throwaway_prefix.py): the tests that delete or move trees, or walk
links. The build's programs are copied to the throw-away drive with the
layout the tests expect (the engine and its library above tests\\).

    run_destructive.py BUILD/tests/test_FOLDER.exe
"""
import os
import shutil
import sys

import vektest
from throwaway_prefix import ThrowAwayPrefix

FILTER = "Destructive*"
LIST_TIMEOUT_S = 60


def listed_tests(exe):
    """Names of the program's Destructive tests; listing runs no test."""
    p = vektest.wine([exe, "--gtest_list_tests", "--gtest_filter=" + FILTER], timeout=LIST_TIMEOUT_S)
    names, suite = [], None
    for line in p.stdout.decode("utf-8", "replace").splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.strip()
        elif suite:
            names.append(suite + line.split("#")[0].strip())
    return names


def copy_build(prefix, build, exe):
    """The engine, its library and helpers, the test program, and the
    fixtures and programs beside it; other test programs are left out."""
    def copy_files(folder, rel):
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and name.lower().endswith((".exe", ".dll", ".lib")) and \
                    not (name.startswith("test_") and path != exe):
                prefix.put(path, rel + "\\" + name)
    copy_files(build, "build")
    if os.path.isdir(os.path.join(build, "archive")):
        copy_files(os.path.join(build, "archive"), "build\\archive")
    tests = os.path.dirname(exe)
    copy_files(tests, "build\\tests")
    for name in os.listdir(tests):
        path = os.path.join(tests, name)
        if os.path.isdir(path) and name != "CMakeFiles":
            prefix.put(path, "build\\tests\\" + name)
    return "D:\\build\\tests\\" + os.path.basename(exe)


def main():
    exe = os.path.abspath(sys.argv[1])
    if not listed_tests(exe):
        print(f"{os.path.basename(exe)}: no {FILTER} tests")
        return 0
    build = os.path.dirname(os.path.dirname(exe))
    with ThrowAwayPrefix() as prefix:
        program = copy_build(prefix, build, exe)
        p = prefix.wine([program, "--gtest_filter=" + FILTER], timeout=vektest.PROGRAM_TIMEOUT_S * 5)
        sys.stdout.write(p.stdout.decode("utf-8", "replace"))
        sys.stderr.write(p.stderr.decode("utf-8", "replace"))
        return p.returncode


if __name__ == "__main__":
    sys.exit(main())
