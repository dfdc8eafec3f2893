"""The support archive at start-up, for real: a composed setup with a .res
beside it is extracted and runs on; a missing archive ends with 14, a damaged
one with 15, and both early ends keep the support folder."""
import os
import sys
import unittest

import vektest

sys.path.insert(0, os.path.join(vektest.SOURCE, "tools"))
import compose  # noqa: E402
import vekarchive  # noqa: E402


class SupportArchiveTest(vektest.TempDirTestCase):
    def run_setup(self, res_bytes=None, res_folder=None):
        folder = os.path.join(self.tmp, "media")
        setup = compose.write_setup(os.path.join(folder, "setup.exe"), compose.Setup(title="Archive"),
                                    engine=vektest.ENGINE)
        if res_folder:
            vekarchive.add_support_archive(setup, res_folder)
        elif res_bytes is not None:
            with open(os.path.join(folder, "setup.res"), "wb") as f:
                f.write(res_bytes)
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp, exist_ok=True)
        log = os.path.join(self.tmp, "setup.log")
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        result = vektest.launch(setup, "/s /l=" + vektest.winpath(log), env=env)
        with open(log, "rb") as f:
            tags = f.read().decode("utf-16-le").split("\r\n")
        return result, tags, temp

    def test_archive_is_extracted_and_the_run_goes_on(self):
        content = os.path.join(self.tmp, "content")
        os.makedirs(os.path.join(content, "sub"))
        for name, text in (("readme.txt", "hello"), (os.path.join("sub", "dialog.dfm"), "x" * 5000)):
            with open(os.path.join(content, name), "w") as f:
                f.write(text)
        result, tags, temp = self.run_setup(res_folder=content)
        self.assertEqual(result.code, 0, result.stdout)
        for tag in ("    </ExtractArchive>", "    </ResourcePath>", "  <RunScript>", "  </CachedSupportDir>",
                    "</Kestrune>"):
            self.assertIn(tag, tags)
        self.assertEqual(os.listdir(temp), [], "the support folder is removed at the end")

    def test_missing_and_damaged_archives(self):
        cases = [("missing", None, 14), ("damaged", b"7z\xbc\xaf\x27\x1c" + b"\0" * 40, 15),
                 ("not an archive", b"plain text", 15)]
        for name, res, code in cases:
            with self.subTest(name):
                self.tmp = self.make_subdir(name)
                result, tags, temp = self.run_setup(res_bytes=res)
                self.assertEqual(result.code, code, result.stdout)
                self.assertEqual(tags[-2], "    <ExtractArchive>")
                self.assertEqual(os.listdir(temp), ["vek1"], "an early end keeps the support folder")

    def test_entries_named_like_devices_are_refused(self):
        archive = vekarchive.make_device_names_fixture(os.path.join(self.tmp, "devices.7z"))
        folder = os.path.join(self.tmp, "media")
        setup = compose.compose(compose.Setup(title="Archive"), os.path.join(folder, "setup.exe"),
                                engine=vektest.ENGINE, support_archive=archive)
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp)
        log = os.path.join(self.tmp, "setup.log")
        result = vektest.launch(setup, "/s /l=" + vektest.winpath(log), env={"TMP": vektest.winpath(temp),
                                                                              "TEMP": vektest.winpath(temp)})
        self.assertEqual(result.code, 15, result.stdout)
        with open(log, "rb") as f:
            self.assertEqual(f.read().decode("utf-16-le").split("\r\n")[-2], "    <ExtractArchive>")
        # The early end keeps the folder: the ordinary entries are there, no device entry.
        kept = sorted(os.path.relpath(os.path.join(d, n), os.path.join(temp, "vek1"))
                      for d, _, names in os.walk(os.path.join(temp, "vek1")) for n in names)
        self.assertEqual(kept, sorted(vekarchive.ORDINARY_ENTRIES + ["vek.owner"]))

    def make_subdir(self, name):
        path = os.path.join(self.tmp, name.replace(" ", "_"))
        os.makedirs(path)
        return path


if __name__ == "__main__":
    unittest.main()
