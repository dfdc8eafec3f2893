"""The engine as an extraction child under Wine, on archives made by 7-Zip
itself, and the engine's need of vek.lib beside it."""
import os
import sys
import unittest

import vektest

sys.path.insert(0, os.path.join(vektest.SOURCE, "tools"))
import vekarchive  # noqa: E402

CANNOT_OPEN = "The archive cannot be opened: unsupported archive or incorrect password"


class ArchiveChildTest(vektest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.fixtures = os.path.join(self.tmp, "fixtures")
        vekarchive.make_fixtures(self.fixtures)
        self.temp = os.path.join(self.tmp, "temp")
        os.makedirs(self.temp)

    def run_child(self, archive, target, items=None, path_flag=True):
        request = os.path.join(self.tmp, "{request}")
        lines = [vektest.winpath(archive), "", vektest.winpath(target) + "\\",
                 "TRUE" if path_flag else "FALSE", "TRUE"]
        with open(request, "w", encoding="utf-8", newline="") as f:
            f.write("".join(line + "\r\n" for line in lines))
        with open(request + "items", "w", encoding="utf-8-sig", newline="") as f:
            f.write("".join(item + "\r\n" for item in items or []))
        env = {"TMP": vektest.winpath(self.temp), "TEMP": vektest.winpath(self.temp)}
        result = vektest.launch(self.engine_copy(), f'OutOfProcessExtract "{vektest.winpath(request)}"', env=env)
        answer = None
        if os.path.exists(request):
            with open(request, encoding="utf-8-sig", newline="") as f:
                answer = f.read()
        return result.code, answer

    def test_child_extracts_and_answers_in_its_request(self):
        cases = [
            # archive, items, answer, files
            ("plain.7z", None, "\r\n", ["a.txt", "empty.dat", os.path.join("sub", "b.bin")]),
            ("lzma-bcj.7z", ["sub\\deeper\\\u00fcn\u00ef\u20ac.txt"], "\r\n",
             [os.path.join("sub", "deeper", "\u00fcn\u00ef\u20ac.txt")]),
            ("password.7z", None, "#1004\r\n", []),
            ("headers.7z", None, CANNOT_OPEN + "\r\n", []),
        ]
        for name, items, answer, files in cases:
            with self.subTest(name):
                target = os.path.join(self.tmp, "out-" + name)
                code, text = self.run_child(os.path.join(self.fixtures, name), target, items)
                self.assertEqual(code, 0)
                self.assertEqual(text, answer)
                for f in files:
                    self.assertTrue(os.path.isfile(os.path.join(target, f)), f)
        with open(os.path.join(self.tmp, "out-plain.7z", "sub", "b.bin"), "rb") as f:
            self.assertEqual(f.read(), bytes((i * 7919) % 251 for i in range(100000)))

    def test_missing_archive_ends_with_2(self):
        code, _ = self.run_child(os.path.join(self.tmp, "none.7z"), os.path.join(self.tmp, "x"))
        self.assertEqual(code, 2)

    def test_engine_does_not_start_without_the_library(self):
        engine = self.engine_copy()
        os.remove(os.path.join(os.path.dirname(engine), "vek.lib"))
        env = {"TMP": vektest.winpath(self.temp), "TEMP": vektest.winpath(self.temp)}
        result = vektest.launch(engine, "/s", env=env)
        self.assertNotIn(result.code, (0, 13))
        self.assertEqual(os.listdir(self.temp), [], "no support folder: the engine never ran")


if __name__ == "__main__":
    unittest.main()
