"""Every program and library the engine writes to disk imports statically only
DLLs that Windows always takes from the System folder: the loader resolves a
static import before any code of the program can harden the search, and these
files run from folders beside a downloaded setup, under the user's temporary
folder or in the engine cache. Any other DLL (crypt32, version, ...) is bound
at run time from the System folder. Read with objdump from the built files."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import vektest

# Known DLLs of Windows 7 that later Windows keep known too (the values of
# HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs on both), and
# ntdll, which every process has loaded from the System folder before its
# imports are read. Windows 7's iertutil, lpk, urlmon, usp10 and wininet are
# left out: later Windows dropped them from the list.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "comdlg32.dll", "difxapi.dll", "gdi32.dll", "imagehlp.dll", "imm32.dll",
    "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll",
    "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "wldap32.dll", "ws2_32.dll", "ntdll.dll",
}

# Imports that are resolved through a safe search of their own, per file.
SAFE_BY_DESIGN = {
    # The v6 common controls: the manifest binds them to the side-by-side store.
    "vekstub.exe": {"comctl32.dll": "side-by-side (manifest)",
                    # The archive library lies beside the setup, or in the secured engine cache.
                    "vek.lib": "the engine's own folder"},
}

# The files the engine writes out, by where the build leaves them: the engine
# copies itself and vek.lib into its cache; the helper programs and a copy of
# the archive library for the machine's processor into the helper folder;
# gameux.dll, the assembly-cache tools and the IIS wrappers into the support
# folder; the pinning applets come out of the support archive.
WRITTEN_OUT = [
    "vekstub.exe",
    "vek.lib",
    "vekey.lib",
    os.path.join("archive", "xtrhelp32.exe"),
    os.path.join("archive", "xtrhelp64.exe"),
    os.path.join("archive", "xtrhelparm.exe"),
    os.path.join("gameux", "vekgameux.dll"),
    "gactool2.exe",
    "gactool4.exe",
    "iisadmwrap.dll",
    "iisadmwrapex.dll",
    "pinhelp32.cpl",
    "pinhelp64.cpl",
]
# Built beside a 32-bit engine only: the x64 library for the x64 helper.
WRITTEN_OUT_BY_THE_PRODUCT = ["vekex.lib"]

DLL_NAME = re.compile(r"^\s*DLL Name:\s*(\S+)\s*$", re.MULTILINE)


def objdumps():
    """MinGW's objdump reads x86 and x64 images; LLVM's reads the ARM64 ones too."""
    tools = [shutil.which(name) for name in ("x86_64-w64-mingw32-objdump", "llvm-objdump-14", "llvm-objdump")]
    tools = [tool for tool in tools if tool]
    if not tools:
        raise unittest.SkipTest("no objdump")
    return tools


def imported_dlls(path):
    """The DLL names of PATH's import tables; fails when no objdump reads it."""
    for tool in objdumps():
        p = subprocess.run([tool, "-p", path], capture_output=True, timeout=60)
        names = DLL_NAME.findall(p.stdout.decode("utf-8", "replace"))
        if p.returncode == 0 and names:
            return sorted({name.lower() for name in names})
    raise AssertionError(f"no objdump here reads {path} ({', '.join(objdumps())})")


def build_folders():
    """This build, and the product's (i686) beside it when it was built too."""
    folders = [vektest.BUILD]
    product = os.path.join(os.path.dirname(os.path.abspath(vektest.BUILD)), "i686")
    if os.path.isfile(os.path.join(product, "vekstub.exe")) and os.path.abspath(product) != os.path.abspath(
            vektest.BUILD):
        folders.append(product)
    return folders


def unsafe_imports(path):
    allowed = KNOWN_DLLS | set(SAFE_BY_DESIGN.get(os.path.basename(path), {}))
    return [name for name in imported_dlls(path) if name not in allowed]


class ImportTableTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vek-imports-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_written_files_import_only_known_dlls(self):
        for folder in build_folders():
            product = os.path.basename(os.path.normpath(folder)) == "i686"
            for relative in WRITTEN_OUT + (WRITTEN_OUT_BY_THE_PRODUCT if product else []):
                path = os.path.join(folder, relative)
                with self.subTest(file=path):
                    self.assertTrue(os.path.isfile(path), f"{path} was not built")
                    names = imported_dlls(path)
                    self.assertIn("kernel32.dll", names)
                    self.assertEqual(unsafe_imports(path), [], names)

    def test_a_static_crypt32_import_is_caught(self):
        # The helpers once imported crypt32 statically: a file like that fails.
        source = os.path.join(self.tmp, "planted.c")
        with open(source, "w") as f:
            f.write("#include <windows.h>\n#include <wincrypt.h>\n"
                    "int main(void) { return CryptProtectData(0, 0, 0, 0, 0, 0, 0); }\n")
        program = os.path.join(self.tmp, "planted.exe")
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if not compiler:
            self.skipTest("no MinGW compiler")
        subprocess.run([compiler, source, "-o", program, "-lcrypt32"], check=True, timeout=120)
        self.assertEqual(unsafe_imports(program), ["crypt32.dll"])


if __name__ == "__main__":
    unittest.main()
