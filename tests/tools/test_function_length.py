"""No function of the dialogs layer is longer than 60 lines (signature to
closing brace): a long run of per-class branches belongs in the class
adapters' rows. The measure is tools/function_lengths.py; its own cases show
what it counts and what it leaves alone."""
import importlib.util
import os
import unittest

SOURCE = os.environ.get("VEK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
LIMIT = 60
CHECKED = ["dialogs"]


def load_tool():
    located = importlib.util.spec_from_file_location("function_lengths", os.path.join(SOURCE, "tools", "function_lengths.py"))
    module = importlib.util.module_from_spec(located)
    located.loader.exec_module(module)
    return module


TOOL = load_tool()


def lengths(text):
    return {name: last - first + 1 for first, last, name in TOOL.functions(text)}


def body(lines):
    return "".join(f"  x += {i};\n" for i in range(lines))


class FunctionLengthTest(unittest.TestCase):
    def test_no_long_function_in_the_dialogs(self):
        found = TOOL.too_long([os.path.join(SOURCE, folder) for folder in CHECKED], LIMIT)
        self.assertEqual(found, [], "\n" + "\n".join(found))

    def test_the_measure_counts_what_a_reader_sees(self):
        cases = [
            ("plain function", "int F(int x) {\n" + body(3) + "}\n", {"F": 5}),
            ("signature over two lines", "void T::G(int a,\n         int b) const {\n" + body(2) + "}\n", {"T::G": 5}),
            ("constructor with braced initialisers", "T::T() : a_{1}, b_(2) {\n" + body(1) + "}\n", {"T::T": 3}),
            ("lambda belongs to its function", "void H() {\n  auto f = [] {\n" + body(2) + "  };\n}\n", {"H": 6}),
            ("braces in texts and comments", 'void S() {\n  // {\n  auto t = "}{";\n  char c = \'{\';\n}\n', {"S": 5}),
            ("character literals and digit separators", "int D() {\n  int n = 1'000;\n  return L'{' + u'}' + n;\n}\n", {"D": 4}),
            ("raw string", 'void R() {\n  auto t = R"(}\n{)";\n}\n', {"R": 4}),
            ("data table is no function", "constexpr Row kRows[] = {\n  {1, 2},\n  {3, 4},\n};\n", {}),
            ("class bodies hold functions", "class C {\npublic:\n  int M() const {\n" + body(1) + "  }\n};\n", {"M": 3}),
            ("namespaces hold functions", "namespace {\n\nvoid N() {\n" + body(1) + "}\n\n} // namespace\n", {"N": 3}),
            ("preprocessor lines", "#define OPEN {\nvoid P() {\n" + body(1) + "}\n", {"P": 3}),
        ]
        for name, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(lengths(text), expected)

    def test_a_long_function_is_reported(self):
        text = "void Long() {\n" + body(LIMIT - 1) + "}\nvoid Short() {\n}\n"
        self.assertEqual(lengths(text), {"Long": LIMIT + 1, "Short": 2})


if __name__ == "__main__":
    unittest.main()
