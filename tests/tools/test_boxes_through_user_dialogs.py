"""Every box the engine shows goes through IUserDialogs, so tests answer it:
only the real binding in foundation/UserDialogs.cpp calls the system's box
functions. A box shown straight away would block an unattended test run."""
import re
import unittest

from engine_tree import SOURCE, engine_sources

BINDING = "foundation/UserDialogs.cpp"
SYSTEM_BOX = re.compile(r"\b(?:MessageBox(?:Ex|Indirect)?[AW]?|TaskDialog(?:Indirect)?)\s*\(")
# The interface's own methods carry names like these.
INTERFACE_CALL = re.compile(r"(?:\.|->)\s*(?:ShowMessageBox|TaskDialog)\s*\(|\b(?:int|bool)\s+(?:ShowMessageBox|TaskDialog)\s*\(")


def direct_boxes(root):
    found = []
    for relative, path in engine_sources(root, skip=(BINDING,)):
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
