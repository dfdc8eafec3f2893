"""The product engine (i686, with everything it carries) stays within its size
limit, and every file it carries comes back from its resource byte for byte.

It reads the shipping folder of the i686 build (tools/build.sh test makes it
before the tests run, and sets VEK_SHIP_REQUIRED=1 so that a missing one
fails); VEK_I686_BUILD names another build folder.
"""
import gzip
import os
import re
import sys
import unittest

from engine_tree import engine_sources

SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VEK_I686_BUILD", os.path.join(SOURCE, "build", "i686"))
SHIP = os.path.join(BUILD, "ship")
sys.path.insert(0, os.path.join(SOURCE, "bench"))
import size_report  # noqa: E402

# The whole product executable: code, data and the carried helpers.
SIZE_LIMIT = 3_000_000
I386 = 0x14C


def report(path):
    """The section and resource table, for the failure message."""
    import contextlib
    import io
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        image = size_report.PeImage(path)
        size_report.print_sections(image, path)
        size_report.print_resources(image)
    return out.getvalue()


class EngineSizeTest(unittest.TestCase):
    def setUp(self):
        self.engine = os.path.join(SHIP, "vekstub.exe")
        if not os.path.isfile(self.engine):
            if os.environ.get("VEK_SHIP_REQUIRED") == "1":
                self.fail(f"no i686 engine at {self.engine}: the i686 build puts it there")
            self.skipTest(f"no shipping folder at {SHIP} (the i686 build makes it)")
        self.image = size_report.PeImage(self.engine)

    def test_the_i686_engine_is_within_the_limit(self):
        self.assertEqual(self.image.machine, I386, f"{self.engine} is not the i686 build")
        size = os.path.getsize(self.engine)
        self.assertLessEqual(size, SIZE_LIMIT,
                             f"the engine is {size:,} bytes, {size - SIZE_LIMIT:,} over the limit of "
                             f"{SIZE_LIMIT:,}; bench/size_report.py --build {BUILD} shows where the bytes "
                             f"go\n{report(self.engine)}")

    def test_carried_files_are_packed_and_come_back_whole(self):
        listing = os.path.join(BUILD, "carried", "carried.txt")
        with open(listing, encoding="utf-8") as f:
            carried = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        self.assertTrue(carried, f"{listing} lists nothing")
        for name, source in carried:
            with self.subTest(name):
                data = self.image.resource_bytes(10, name)
                self.assertIsNotNone(data, f"the engine carries no RCDATA {name}")
                self.assertEqual(data[:3], b"\x1f\x8b\x08", f"{name} is not stored gzip-compressed")
                with open(source, "rb") as f:
                    self.assertEqual(gzip.decompress(data), f.read(), f"{name} does not unpack to {source}")


# The C++ streams bring their locales and facets (half a megabyte) into every
# program that includes them; the engine reads and writes files through the
# Windows calls and formats text with its own helpers.
STREAM_HEADER = re.compile(r"^\s*#\s*include\s*<(iostream|istream|ostream|sstream|fstream|iomanip|locale)>", re.M)


class EngineStreamsTest(unittest.TestCase):
    def test_no_engine_source_includes_the_cpp_streams(self):
        found = []
        for relative, path in engine_sources():
            with open(path, encoding="utf-8", errors="replace") as f:
                for m in STREAM_HEADER.finditer(f.read()):
                    found.append(f"{relative}: <{m.group(1)}>")
        self.assertFalse(found, "C++ streams in the engine: " + ", ".join(found))


if __name__ == "__main__":
    unittest.main()
