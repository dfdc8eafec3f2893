"""Flow control in composed setups under Wine: each script reports the path it
took through its exit code."""
import unittest

import vektest
from interpreter_setups import compose, run

EXIT_RUNTIME_ERROR = 11
EXIT_SCRIPT_CHECK_FAILED = 314


def script(*lines):
    s = compose.Setup(title="Flow Test")
    for line in lines:
        if isinstance(line, dict):
            line = dict(line)
            s.line(line.pop("command"), *line.pop("params", []), **line)
        else:
            s.line(*line)
    return s


CASES = [
    # (name, lines, expected exit code)
    ("if integer equality", [("Set Variable", "A", "010"), ("If", "A", "0", "10"),
                             ("Terminate with Exit Code", "21"), ("End"), ("Terminate with Exit Code", "1")], 21),
    ("else if chain", [("Set Variable", "A", "b"), ("If", "A", "0", "a"), ("Terminate with Exit Code", "1"),
                       ("Else If", "A", "4", "B"), ("Terminate with Exit Code", "22"), ("Else",),
                       ("Terminate with Exit Code", "3"), ("End",)], 22),
    ("while with break", [("Set Variable", "S", ""), ("While", "S", "0", "never", "TRUE"),
                          ("Set Variable", "S", "$S$x"), ("If", "S", "0", "xxx"), ("Break",), ("End",), ("Wend",),
                          ("If", "S", "0", "xxx"), ("Terminate with Exit Code", "23"), ("End",)], 23),
    ("repeat until", [("Set Variable", "S", ""), ("Repeat",), ("Set Variable", "S", "$S$x"),
                      ("Until", "S", "0", "xxxx"), ("If", "S", "0", "xxxx"), ("Terminate with Exit Code", "24"),
                      ("End",)], 24),
    ("for each with continue", [("Set Variable", "T", ""), ("For Each", "I", ",", "a,,b,c"),
                                ("If", "I", "0", "b"), ("Continue",), ("End",), ("Set Variable", "T", "$T$$I$"),
                                ("Next",), ("If", "T", "0", "ac"), ("If", "I", "5", "", "TRUE"),
                                ("Terminate with Exit Code", "25"), ("End",), ("End",)], 25),
    ("goto out of a loop", [("For Each", "I", ",", "a,b"), ("GoTo Label", "out"), ("Next",),
                            ("Terminate with Exit Code", "1"), ("Label", "OUT"), ("Terminate with Exit Code", "26")],
     26),
    ("include returns a value", [{"command": "Set Variable", "params": ["X", "7"], "include": ("RES", 1)},
                                 {"command": "Return from Include Script", "params": ["v$X$"], "include": ("RES", 1)},
                                 {"command": "Terminate with Exit Code", "params": ["1"], "include": ("RES", 1)},
                                 ("If", "RES", "0", "v7"), ("Terminate with Exit Code", "27"), ("End",)], 27),
    ("missing label fails the script check", [("GoTo Label", "nowhere"), ("Terminate with Exit Code", "1")],
     EXIT_SCRIPT_CHECK_FAILED),
]


class FlowTest(vektest.TempDirTestCase):
    def test_flow_cases(self):
        for name, lines, expected in CASES:
            with self.subTest(name):
                r = run(self, script(*[l if isinstance(l, (tuple, dict)) else (l,) for l in lines]))
                self.assertEqual(r.code, expected, r.stdout)


if __name__ == "__main__":
    unittest.main()
