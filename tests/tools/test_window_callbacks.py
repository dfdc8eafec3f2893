"""Every callback the engine hands to Windows for a window (window, dialog,
subclass and timer procedures, the task dialog's and the folder picker's
callbacks) goes through the one guard of foundation/CallbackGuard.h: a body
that Windows calls directly would let a failure unwind through the system's
frames and end the process. Such a body carries the CALLBACK convention, so
none may be declared with it outside the guard. (The 32-bit build refuses a
plain function where Windows wants CALLBACK.)"""
import re
import unittest

from engine_tree import SOURCE, engine_sources

GUARD = "foundation/CallbackGuard.h"
# A function of the calling convention whose first parameter is a window.
WINDOW_CALLBACK = re.compile(r"\b(?:CALLBACK|WINAPI)\s+[\w:]+\s*\(\s*HWND\b")


def unguarded(root):
    found = []
    for relative, path in engine_sources(root, skip=(GUARD,)):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in WINDOW_CALLBACK.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.append(f"{relative}:{line}: {match.group(0)}")
    return found


class WindowCallbacksTest(unittest.TestCase):
    def test_every_window_callback_is_guarded(self):
        found = unguarded(SOURCE)
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_the_check_sees_the_forms_it_looks_for(self):
        samples = [
            "LRESULT CALLBACK WndProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {",
            "  static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);",
            "INT_PTR CALLBACK TDialog::DialogProc(\n    HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {",
            "void CALLBACK TimerProc(HWND window, UINT, UINT_PTR id, DWORD) {",
            "HRESULT WINAPI Events(HWND window, UINT note, WPARAM wp, LPARAM lp, LONG_PTR data) {",
        ]
        for sample in samples:
            with self.subTest(sample):
                self.assertRegex(sample, WINDOW_CALLBACK)
        self.assertNotRegex("DWORD WINAPI ThreadProc(LPVOID self);", WINDOW_CALLBACK)


if __name__ == "__main__":
    unittest.main()
