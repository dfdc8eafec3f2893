"""A composed setup computes with the string, arithmetic and clipboard
commands: the whole-script check lets them through and the engine's own
process answers with PCRE2, its arithmetic and the system clipboard."""
import vektest
from interpreter_setups import EQUALS, check_lines, compose, run


def first_draw(seed, multiplier, increment, modulus):
    """The generator's first value: 32-bit wrapping product, remainder with the dividend's sign."""
    r = (multiplier * seed + increment) & 0xFFFFFFFF
    r = r - (1 << 32) if r >= (1 << 31) else r
    return str(abs(r) % modulus * (1 if r >= 0 else -1))


class StringCommandsTest(vektest.TempDirTestCase):
    def test_commands_in_a_real_run(self):
        s = compose.Setup(title="Strings Test", version="1.0.0", publisher="Test Publisher")
        s.line("Set Variable", "TEXT", "Key=Value")
        s.line("Get String Length", "$TEXT$", "LEN")
        s.line("Get String Position", "POS", "=", "$TEXT$", "FALSE")
        s.line("Match Regular Expression", "RX", r"^\w+=\w+$", "$TEXT$")
        s.line("Parse String", "$TEXT$", "=", "LEFT", "RIGHT", "0", "FALSE", "FALSE")
        s.line("Convert Case", "LEFT", "TRUE")
        s.line("Replace String", "TEXT", "value", "Data", "TRUE", "TRUE")
        s.line("Format String", "FMT", "{0}-{1}-{0}", "$LEFT$")
        s.line("Mathematics", "7.0", "2", "3", "HALF")
        s.line("Mathematics", "5", "0", "3", "BYZERO")
        # Seed and multiplier without result variables (the check allows it): the draw follows them.
        s.line("Mathematics", "12345", "", "14", "")
        s.line("Mathematics", "1103515245", "12345", "13", "")
        s.line("Mathematics", "1000", "", "15", "DRAW")
        s.line("Set Clipboard", "clip $LEFT$")
        s.line("Get Clipboard", "CLIP")
        s.line("Generate GUID", "GUID")
        s.line("Match Regular Expression", "GUIDOK", r"^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$", "$GUID$")
        check_lines(s, [
            ("LEN", EQUALS, "9"), ("POS", EQUALS, "4"), ("RX", EQUALS, "TRUE"), ("LEFT", EQUALS, "KEY"),
            ("RIGHT", EQUALS, "Value"), ("TEXT", EQUALS, "Key=Data"), ("FMT", EQUALS, "KEY-{1}-KEY"),
            ("HALF", EQUALS, "3.5"), ("BYZERO", EQUALS, ""), ("CLIP", EQUALS, "clip KEY"), ("GUIDOK", EQUALS, "TRUE"),
            ("DRAW", EQUALS, first_draw(12345, 1103515245, 12345, 1000)),
        ])
        s.line("Terminate with Exit Code", "42")
        r = run(self, s)
        self.assertEqual(r.code, 42, r.stdout)


if __name__ == "__main__":
    import unittest
    unittest.main()
