"""Every box the engine shows goes through IUserDialogs, so tests answer it:
only the real binding in foundation/UserDialogs.cpp calls the system's box
functions. A box shown straight away would block an unattended test run."""
import os
import re
import unittest

SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
ENGINE = ["foundation", "system", "native", "dialogs", "script", "bootstrap"]
BINDING = "foundation/UserDialogs.cpp"
SYSTEM_BOX = re.compile(r"\b(?:MessageBox(?:Ex|Indirect)?[AW]?|TaskDialog(?:Indirect)?)\s*\(")
# The interface's own methods carry names like these.
INTERFACE_CALL = re.compile(r"(?:\.|->)\s*(?:ShowMessageBox|TaskDialog)\s*\(|\b(?:int|bool)\s+(?:ShowMessageBox|TaskDialog)\s*\(")


def direct_boxes(root):
    found = []
    for layer in ENGINE:
        for folder, _, files in os.walk(os.path.join(root, layer)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, "/")
                if relative == BINDING:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        code = line.split("//", 1)[0]
                        for match in SYSTEM_BOX.finditer(code):
                            if INTERFACE_CALL.search(code[max(0, match.start() - 8):match.end()]):
                                continue
                            found.append(f"{relative}:{number}: {line.strip()}")
    return found


class BoxesThroughUserDialogsTest(unittest.TestCase):
    def test_no_box_bypasses_the_user_dialogs(self):
        found = direct_boxes(SOURCE)
        self.assertEqual(found, [], "\n" + "\n".join(found))


if __name__ == "__main__":
    unittest.main()
