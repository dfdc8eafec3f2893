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

    def test_module_cycles_inside_a_layer(self):
        cases = [
            # name, files, expected exit code, text the output must hold
            ("pair includes itself", {"script/A.h": "", "script/A.cpp": '#include "script/A.h"\n'}, 0, None),
            ("chain without a cycle", {"script/A.cpp": '#include "script/B.h"\n', "script/B.h": "",
                                       "script/B.cpp": '#include "script/C.h"\n', "script/C.h": ""}, 0, None),
            ("header and source close a cycle", {"script/A.h": "", "script/A.cpp": '#include "script/B.h"\n',
                                                 "script/B.h": '#include "script/A.h"\n'}, 1,
             "script/A -> script/B -> script/A"),
            ("three modules through a subfolder",
             {"script/A.cpp": '#include "script/commands/B.h"\n', "script/commands/B.h": "",
              "script/commands/B.cpp": '#include "script/C.h"\n', "script/C.h": "",
              "script/C.cpp": '#include "script/A.h"\n', "script/A.h": ""}, 1, "script/commands/B"),
            ("relative include closes a cycle", {"system/A.cpp": '#include "B.h"\n', "system/B.h": "",
                                                 "system/B.cpp": '#include "system/A.h"\n', "system/A.h": ""}, 1,
             "system/A -> system/B -> system/A"),
            ("modules of different layers are not one cycle",
             {"script/A.cpp": '#include "foundation/A.h"\n', "foundation/A.h": "", "foundation/A.cpp": ""}, 0, None),
        ]
        for name, files, code, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                for layer in LAYERS:
                    os.makedirs(os.path.join(root, layer))
                for path, body in files.items():
                    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                    with open(os.path.join(root, path), "w") as f:
                        f.write(body)
                result = run_check(root)
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                if text:
                    self.assertIn(text, result.stdout)

    def test_a_cycle_fails_in_every_layer(self):
        for layer in LAYERS:
            with self.subTest(layer), tempfile.TemporaryDirectory() as root:
                for each in LAYERS:
                    os.makedirs(os.path.join(root, each))
                files = {f"{layer}/A.cpp": f'#include "{layer}/B.h"\n', f"{layer}/B.h": "",
                         f"{layer}/B.cpp": f'#include "{layer}/A.h"\n', f"{layer}/A.h": ""}
                for path, body in files.items():
                    with open(os.path.join(root, path), "w") as f:
                        f.write(body)
                result = run_check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"{layer}/A -> {layer}/B -> {layer}/A", result.stdout)


if __name__ == "__main__":
    unittest.main()
