"""The engine imports statically only DLLs that Windows always takes from the
System folder (known DLLs, and comctl32 through the side-by-side manifest):
those are resolved by the loader before any search hardening can run, so a
DLL planted beside a downloaded setup must never match one of them."""
import os
import struct
import unittest

import vektest

# Known DLLs of every supported Windows, plus the C run time and comctl32 (v6,
# bound through the manifest to the side-by-side store).
ALLOWED = {
    "kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
    "oleaut32.dll", "comdlg32.dll", "shlwapi.dll", "msvcrt.dll", "rpcrt4.dll", "imm32.dll",
    "ws2_32.dll", "comctl32.dll",
    # The archive library is bound at load time from the setup's own folder by design.
    "vek.lib",
}


def imported_dlls(path):
    with open(path, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections_count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    import_rva = struct.unpack_from("<I", data, directories + 8)[0]
    sections = []
    for i in range(sections_count):
        s = optional + optional_size + 40 * i
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, s + 8)
        sections.append((va, max(vsize, rawsize), rawptr))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(hex(rva))

    names = []
    at = offset(import_rva)
    while True:
        name_rva = struct.unpack_from("<I", data, at + 12)[0]
        if name_rva == 0:
            break
        start = offset(name_rva)
        names.append(data[start:data.index(b"\0", start)].decode("ascii").lower())
        at += 20
    return names


class ImportTableTest(unittest.TestCase):
    def test_engine_imports_only_system_folder_dlls(self):
        names = imported_dlls(vektest.ENGINE)
        self.assertIn("kernel32.dll", names)
        self.assertEqual(sorted(set(names) - ALLOWED), [], names)


if __name__ == "__main__":
    unittest.main()
