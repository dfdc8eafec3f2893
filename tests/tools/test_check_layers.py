"""The layer check passes on the tree and refuses includes that point up."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "tools", "check-layers.py")
LAYERS = ["foundation", "system", "native", "dialogs", "script", "bootstrap", "archive"]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_tree_passes(self):
        result = run_check(SOURCE)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_planted_includes_are_refused(self):
        cases = [
            ("foundation reaches system", "foundation/Planted.cpp", '#include "system/SetupLog.h"\n'),
            ("system reaches script", "system/Planted.h", '#include "script/Interpreter.h"\n'),
            ("dialogs reaches native", "dialogs/Planted.cpp", '#include "native/Anything.h"\n'),
            ("native reaches dialogs", "native/Planted.cpp", '#include "dialogs/DialogHost.h"\n'),
            ("script reaches bootstrap", "script/commands/Planted.cpp", '#include "bootstrap/Startup.h"\n'),
            ("relative path upward", "foundation/Planted.cpp", '#include "../script/SetupScript.h"\n'),
            ("archive reaches the engine", "archive/Planted.cpp", '#include "foundation/Errors.h"\n'),
            ("engine reaches archive internals", "system/Planted.cpp", '#include "archive/CallerChannel.h"\n'),
            ("engine borrows the archive's handle owner", "foundation/Planted.cpp",
             '#include "archive/OwnedHandle.h"\n'),
        ]
        for name, path, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for layer in LAYERS:
                    if os.path.isdir(os.path.join(SOURCE, layer)):
                        shutil.copytree(os.path.join(SOURCE, layer), os.path.join(root, layer))
                    else:
                        os.makedirs(os.path.join(root, layer))
                planted = os.path.join(root, path)
                os.makedirs(os.path.dirname(planted), exist_ok=True)
                with open(planted, "w") as f:
                    f.write(text)
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(path, result.stdout)

    def test_module_cycles_inside_a_checked_layer_are_refused(self):
        cases = [
            ("two modules", {"native/PlantA.h": '#include "native/PlantB.h"\n',
                             "native/PlantB.cpp": '#include "native/PlantA.h"\n'}, "PlantA -> PlantB"),
            ("three modules through sources", {"native/PlantA.cpp": '#include "native/PlantB.h"\n',
                                               "native/PlantB.cpp": '#include "native/PlantC.h"\n',
                                               "native/PlantC.cpp": '#include "PlantA.h"\n',
                                               "native/PlantA.h": "", "native/PlantB.h": "",
                                               "native/PlantC.h": ""}, "PlantC -> PlantA"),
        ]
        for name, files, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for layer in LAYERS:
                    os.makedirs(os.path.join(root, layer))
                for path, text in files.items():
                    with open(os.path.join(root, path), "w") as f:
                        f.write(text)
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout)

    def test_a_module_including_its_own_header_and_a_chain_pass(self):
        with tempfile.TemporaryDirectory() as root:
            for layer in LAYERS:
                os.makedirs(os.path.join(root, layer))
            files = {"native/A.cpp": '#include "native/A.h"\n#include "native/B.h"\n',
                     "native/A.h": '#include "native/B.h"\n',
                     "native/B.cpp": '#include "native/B.h"\n#include "native/C.h"\n',
                     "native/B.h": "", "native/C.h": ""}
            for path, text in files.items():
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stdout)

    def test_downward_and_contract_includes_pass(self):
        with tempfile.TemporaryDirectory() as root:
            for layer in LAYERS:
                os.makedirs(os.path.join(root, layer))
            files = {
                "script/A.cpp": '#include "dialogs/B.h"\n#include "native/C.h"\n#include "foundation/D.h"\n',
                "system/E.cpp": '#include "archive/ArchiveText.h"\n#include <windows.h>\n',
                "system/G.cpp": '#include "archive/PasswordExchange.h"\n',
                "archive/F.cpp": '#include "CallerChannel.h"\n#include "7zip/IPassword.h"\n',
            }
            for path, text in files.items():
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            result = run_check(root)
            self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
