"""The outside components the engine carries or ships beside it: each has the
processor type its slot needs, the exports its contract names, and imports
nothing but system DLLs (a DLL a setup writes to a temp folder must not pull
in anything that could be planted beside it)."""
import os
import sys
import unittest

SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("VEK_BUILD", os.path.join(SOURCE, "build", "x86_64"))
SHIP = os.environ.get("VEK_SHIP", os.path.join(SOURCE, "build", "i686", "ship"))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import peinfo  # noqa: E402

X86, X64, ARM64 = 0x14C, 0x8664, 0xAA64

# DLLs every Windows from the engine's oldest supported on has in its system folder.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "advapi32.dll", "shell32.dll", "ole32.dll",
               "oleaut32.dll", "comctl32.dll", "msvcrt.dll", "crypt32.dll", "shlwapi.dll"}

ARCHIVE_EXPORTS = ["CreateArchive", "ExtractArchive", "TestArchive", "DeleteFromArchive", "OpenListArchive",
                   "CloseListArchive", "GetLastArchiveError", "AddLockMemoryPrivilege",
                   "DeleteLockMemoryPrivilege", "CheckLockMemoryPrivilege"]



class Component:
    def __init__(self, name, path, machine, exports=(), also_imports=()):
        self.name, self.path, self.machine = name, path, machine
        self.exports, self.also_imports = list(exports), {d.lower() for d in also_imports}


def check(test, component, info):
    test.assertEqual(info["machine"], component.machine,
                     f"{component.name}: machine {info['machine']:#x}, wanted {component.machine:#x}")
    missing = [e for e in component.exports if e not in info["exports"]]
    test.assertFalse(missing, f"{component.name}: exports missing: {missing}")
    allowed = SYSTEM_DLLS | component.also_imports
    foreign = [d for d in info["imports"] + info["delay_imports"] if d.lower() not in allowed]
    test.assertFalse(foreign, f"{component.name}: imports beyond the system DLLs: {foreign}")


IIS_EXPORTS = ["GetIISSiteListW", "GetIISPropertyW", "SetIISPropertyW", "CreateIISSiteW", "CreateIISSiteFolderW",
               "DeleteIISSiteFolderW", "GetIISAnonUserW", "GetIISSiteIndexW", "DeleteIISSite", "ControlIISSite",
               "GetIISUniqueAccountID", "GetIISSiteState"]
IIS_EX_EXPORTS = ["GetIISPropertyExW", "SetIISPropertyExW"]


def files_of(folder, machine_of_engine):
    """The components found as files in a build or shipping folder."""
    return [
        Component("vek.lib", os.path.join(folder, "vek.lib"), machine_of_engine, ARCHIVE_EXPORTS),
        Component("vekey.lib", os.path.join(folder, "vekey.lib"), ARM64, ARCHIVE_EXPORTS),
        Component("pinhelp32.cpl", os.path.join(folder, "pinhelp32.cpl"), X86, ["CPlApplet"]),
        Component("pinhelp64.cpl", os.path.join(folder, "pinhelp64.cpl"), X64, ["CPlApplet"]),
    ]


def carried_by_engine(machine_of_engine):
    """The components the engine carries inside itself, by resource name."""
    return [
        Component("7ZX64EXE", None, X86),
        Component("7ZX64EXEEX", None, X64),
        Component("7ZX64EXEEY", None, ARM64),
        Component("GACTOOL2", None, machine_of_engine),
        Component("GACTOOL4", None, machine_of_engine),
        Component("DLL", None, machine_of_engine, IIS_EXPORTS),
        Component("DLLEX", None, machine_of_engine, IIS_EX_EXPORTS),
    ]


# Configuration files the engine writes beside the assembly-cache tools,
# with the run time each selects.
TOOL_CONFIGURATIONS = {"GACTOOL2CONFIG": "v2.0.50727", "GACTOOL4CONFIG": "v4.0"}


class ComponentsTest(unittest.TestCase):
    def check_folder(self, folder, engine_path, machine_of_engine, extra_files):
        for component in files_of(folder, machine_of_engine) + extra_files:
            with self.subTest(component.name):
                self.assertTrue(os.path.isfile(component.path), f"{component.path} missing")
                check(self, component, peinfo.describe(component.path))
        engine = peinfo.describe(engine_path)
        check(self, Component("engine", engine_path, machine_of_engine, also_imports=["vek.lib"]), engine)
        for component in carried_by_engine(machine_of_engine):
            with self.subTest(component.name):
                self.assertIn(component.name, engine["resources"], f"the engine carries no {component.name}")
                check(self, component, engine["resources"][component.name])
        with open(engine_path, "rb") as f:
            image = peinfo.PeImage(f.read())
        raw = image.raw_resources()
        for name, runtime in TOOL_CONFIGURATIONS.items():
            with self.subTest(name):
                self.assertIn(name, raw)
                self.assertIn(f'supportedRuntime version="{runtime}', raw[name].decode("utf-8"))

    def test_test_build(self):
        self.check_folder(BUILD, os.path.join(BUILD, "vekstub.exe"), X64, [
            Component("xtrhelparm.exe", os.path.join(BUILD, "archive", "xtrhelparm.exe"), ARM64),
        ])

    def test_shipping_folder(self):
        if not os.path.isdir(SHIP):
            if os.environ.get("VEK_SHIP_REQUIRED") == "1":
                self.fail(f"{SHIP} missing: the i686 build puts it together")
            self.skipTest(f"no shipping folder at {SHIP} (the i686 build makes it)")
        self.check_folder(SHIP, os.path.join(SHIP, "vekstub.exe"), X86, [
            Component("vekex.lib", os.path.join(SHIP, "vekex.lib"), X64, ARCHIVE_EXPORTS),
        ])

    def test_check_catches_a_wrong_component(self):
        # The check itself: a DLL of the wrong processor, with an export
        # missing and a foreign import, fails on each count.
        info = {"machine": X86, "exports": ["CreateArchive"], "imports": ["KERNEL32.dll", "planted.dll"],
                "delay_imports": []}
        cases = [
            ("machine", Component("m", None, X64), info),
            ("export", Component("e", None, X86, ["ExtractArchive"]), info),
            ("import", Component("i", None, X86), info),
        ]
        for name, component, data in cases:
            with self.subTest(name):
                with self.assertRaises(AssertionError):
                    check(self, component, data)


if __name__ == "__main__":
    unittest.main()
