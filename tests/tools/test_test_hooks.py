"""Test hooks stay out of the product: a build configured by hand builds no
tests and compiles in no environment hook, and every environment variable
the engine reads for tests is a kTestHook constant, read through
TestHookValue (foundation/TestHooks.h), which only test builds honour."""
import os
import re
import subprocess
import tempfile
import unittest

from engine_tree import SOURCE, engine_sources

HOOK_NAME = re.compile(r'L"VEK_\w+"')
HOOK_CONSTANT = re.compile(r"\bkTestHook\w+\s*=\s*L\"VEK_\w+\"")


class TestHooksTest(unittest.TestCase):
    def test_a_build_configured_by_hand_has_no_tests_or_hooks(self):
        toolchain = os.path.join(SOURCE, "cmake", "toolchain-x86_64.cmake")
        with tempfile.TemporaryDirectory() as build:
            result = subprocess.run(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja",
                                     f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(os.path.join(build, "build.ninja")) as f:
                rules = f.read()
            self.assertFalse("VEK_TEST_HOOKS" in rules, "the test hooks are compiled in")
            self.assertFalse("test_foundation" in rules, "the tests are built")

    def test_every_environment_hook_is_a_test_hook_constant(self):
        found = []
        for relative, path in engine_sources():
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    if HOOK_NAME.search(line) and not HOOK_CONSTANT.search(line):
                        found.append(f"{relative}:{number}: {line.strip()}")
        self.assertEqual(found, [], "\n" + "\n".join(found))


if __name__ == "__main__":
    unittest.main()
