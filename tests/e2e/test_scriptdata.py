"""Script data composed by tools/compose.py, read by the engine under Wine:
the start-up gets past the data (and stops at the missing support archive),
damaged data ends with a runtime error, and the script model gives back every
field exactly as composed."""
import json
import os
import sys
import tempfile
import unittest

import vektest

sys.path.insert(0, os.path.join(vektest.SOURCE, "tools"))
import compose  # noqa: E402

DUMP_TEST = os.path.join(vektest.BUILD, "tests", "test_bootstrap.exe")
EXIT_RUNTIME_ERROR = 11
EXIT_ARCHIVE_MISSING = 14


def full_setup(bom=True):
    """A setup that touches every field of the script data."""
    s = compose.Setup(
        title="Titel \u2013 \u6d4b\u8bd5", publisher="Pub", contact="Help desk", help_link="http://help",
        update_info_url="http://update", comments="c", version="2.3.4", build_mode=3, code_page=65001,
        total_size=9876543210123, default_language="German", offer_language_dialog=True,
        plugin_commands=["My Plugin"], protected_values=[("offline", "pa$$ w\u00f6rd"), ("web1", "")],
        components=[("Main", 1234)], web_media_files=[("WEB1\\", "f\\a.txt", "data\\")],
        compiler_variables=[("DUP", "first"), ("LOCALIZATION_PRECEDENCE", "USER"), ("dup", "second"),
                            ("CLOAK_DIALOG_LOADER", "TRUE"), ("MARK", "$DOLLAR$")],
        file_groups=[{"header": "0000002B", "files": [["C:\\src\\a.txt", "sub\\"]]}], bom=bom)
    s.line("Comment")
    s.line("Set Variable", "NAME", "v\u00e4lue", "", "$", header="0000001A")
    s.line("Set Variable", key=s.key_of(1))  # shares the parameters of line 1
    s.line("Install Files", "a$DOLLAR$b", "$WILD_DOLLAR$", flag="C", media="OFFLINE\\", header="0000002B",
           source=("inc\\part.vsc", 17), include=("RESULT", 1))
    return s


class ScriptDataTest(vektest.TempDirTestCase):
    def run_setup(self, data, cmdline="/s"):
        folder = os.path.join(self.tmp, "setup")
        temp = os.path.join(self.tmp, "temp")
        os.makedirs(temp, exist_ok=True)
        setup = compose.write_setup(os.path.join(folder, "setup.exe"), data, engine=vektest.ENGINE)
        log = os.path.join(self.tmp, "setup.log")
        env = {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}
        result = vektest.launch(setup, cmdline + " /l=" + vektest.winpath(log), env=env)
        with open(log, "rb") as f:
            tags = f.read().decode("utf-16-le").split("\r\n")
        return result, tags, temp

    def test_composed_setup_is_read_with_and_without_byte_order_mark(self):
        for bom in (True, False):
            with self.subTest(bom=bom):
                result, tags, temp = self.run_setup(full_setup(bom))
                # Past the script data and the language file: the missing archive ends the run.
                self.assertEqual(result.code, EXIT_ARCHIVE_MISSING, result.stdout)
                self.assertIn("    </GlobalLists>", tags)

    def test_damaged_script_data_is_a_runtime_error(self):
        good = compose.script_lines(full_setup())
        code_page = good.index("65001")
        cases = {
            "unreadable number": good[:code_page] + ["65O01"] + good[code_page + 1:],
            "ends inside a list": good[:code_page + 3],
        }
        for name, lines in cases.items():
            with self.subTest(name):
                data = "".join(l + "\r\n" for l in lines).encode("utf-8")
                result, tags, temp = self.run_setup(data)
                self.assertEqual(result.code, EXIT_RUNTIME_ERROR, result.stdout)
                self.assertNotIn("    </GlobalLists>", tags)
                self.assertEqual(tags[-2:], ["</Kestrune>", ""])
                # The support folder goes after a runtime error.
                self.assertEqual([n for n in os.listdir(temp) if n.startswith("vek")], [])

    def test_script_model_gives_back_every_field(self):
        s = full_setup(bom=False)
        setup = compose.write_setup(os.path.join(self.tmp, "setup.exe"), s, engine=vektest.ENGINE)
        out = os.path.join(self.tmp, "dump.json")
        env = dict(os.environ, VEK_SCRIPTDUMP_SETUP=vektest.winpath(setup), VEK_SCRIPTDUMP_OUT=vektest.winpath(out))
        p = vektest.wine([DUMP_TEST, "--gtest_also_run_disabled_tests", "--gtest_filter=ComposedSetupChild.DISABLED_Dump"],
                         env=env)
        self.assertEqual(p.returncode, 0, p.stdout.decode("utf-8", "replace"))
        with open(out, encoding="utf-8") as f:
            got = json.load(f)

        keys = [s.key_of(i) for i in range(len(s.lines))]
        self.assertEqual(got["CommandNames"], ["Comment", "Set Variable", "Set Variable", "Install Files"])
        self.assertEqual(got["LineKeys"], keys)
        self.assertEqual(got["LineFlags"], ["", "", "", "C"])
        self.assertEqual(got["MediaFolders"], ["", "", "", "OFFLINE\\"])
        self.assertEqual(got["SourceRefs"], ["main.vsc*0", "main.vsc*1", "main.vsc*2", "inc\\part.vsc*17"])
        self.assertEqual(got["IncludeMarkers"], ["0*0", "0*0", "0*0", "RESULT*1"])
        # A single "$" travels as a marker and reads back as "$"; the key of a shared line is written once.
        store = [keys[1], "NAME", "v\u00e4lue", "", "$", keys[3], "a$DOLLAR$b", "$"]
        self.assertEqual(got["Store"], store)
        # Parameter n is the n-th item after the line's key (the fetch does not stop at the next key).
        def params_of(key):
            if key not in store:
                return [""] * 8
            at = store.index(key)
            return (store[at + 1:] + [""] * 8)[:8]
        self.assertEqual(got["Params"], [params_of(k) for k in keys])
        self.assertEqual(got["Params"][2][:4], ["NAME", "v\u00e4lue", "", "$"])
        expected = {
            "ProductCode": s.product_code, "Title": s.title, "PluginCommands": ["My Plugin"], "Publisher": "Pub",
            "Contact": "Help desk", "HelpLink": "http://help", "UpdateInfoUrl": "http://update", "Comments": "c",
            "Version": "2.3.4", "BuildMode": 3, "RevisionCode": s.revision_code,
            "ComponentSizes": ["QUIL-PREDEF-COMPONENT", "0", "Main", "1234"],
            "WebMediaFiles": ["WEB1\\", "f\\a.txt", "data\\"], "OfferLanguageDialog": True,
            "DefaultLanguage": "German", "CommandHeaders": ["0000001A", "1", "0000002B", "3"],
            "CompilerVariables": ["DUP", "first", "LOCALIZATION_PRECEDENCE", "USER", "dup", "second",
                                  "CLOAK_DIALOG_LOADER", "TRUE", "MARK", "$DOLLAR$"],
            "CodePage": 65001, "TotalSize": 9876543210123,
            "FileGroups": ["0000002B", "NEWHEADER", "C:\\src\\a.txt", "sub\\"],
            "LocalizationPrecedence": "USER", "CloakDialogLoader": True,
            "ProtectedValues": ["offline", compose.scramble("pa$$ w\u00f6rd"), "web1", ""],
            "Descrambled": ["pa$$ w\u00f6rd", ""],
        }
        for field, value in expected.items():
            self.assertEqual(got[field], value, field)


class MessageBoxTest(vektest.TempDirTestCase):
    """The start-up's boxes: wizard caption, English texts by default, the
    setup's language from the language file carried by the library."""

    def language_file(self):
        path = os.path.join(self.tmp, "lang.txt")
        block = lambda prefix, overrides: "".join(
            overrides.get(n, "%s%d" % (prefix, n)) + "\r\n" for n in range(1, 127))
        with open(path, "w", encoding="utf-8-sig", newline="") as f:
            f.write(block("E", {}) + "French\r\n" + block("F", {2: "Ressource d'installation introuvable"})
                    + "German\r\n" + block("D", {2: "Setup-Ressource nicht gefunden"}))
        return path

    def show_box(self, setup, **compose_kw):
        # Each case in a folder of its own: nothing (such as vek.lib) carries over.
        folder = tempfile.mkdtemp(dir=self.tmp)
        temp = tempfile.mkdtemp(dir=self.tmp)
        exe = os.path.join(folder, "setup.exe")
        if isinstance(setup, bytes):
            compose.write_setup(exe, setup, engine=vektest.ENGINE)
        else:
            compose.compose(setup, exe, engine=vektest.ENGINE, **compose_kw)
        run = vektest.Launch(exe, "", env={"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)})
        # The preparation window shares the box's caption: ask for the box by its class.
        code, lines = vektest.uidriver("show", "#32770|Kestrune Wizard", exe=exe)
        pressed, _ = vektest.uidriver("press", "#32770|Kestrune Wizard", "OK", exe=exe)
        result = run.finish()
        self.assertEqual((code, pressed), (0, 0), lines)
        return "\n".join(lines), result.code

    def test_boxes(self):
        bad = b"".join(l.encode() + b"\r\n" for l in compose.script_lines(compose.Setup())).replace(
            b"\r\n1252\r\n", b"\r\n12x52\r\n")
        cases = [
            ("English by default", compose.Setup(), {}, "Setup resource not found", 14),
            ("the setup's language", compose.Setup(default_language="German"),
             {"library": vektest.ENGINE, "language_file": True}, "Setup-Ressource nicht gefunden", 14),
            ("damaged data", bad, {}, "Runtime error in install: Invalid numeric format", 11),
        ]
        for name, setup, kw, text, exit_code in cases:
            with self.subTest(name):
                if kw.get("language_file"):
                    kw = dict(kw, language_file=self.language_file())
                shown, code = self.show_box(setup, **kw)
                self.assertIn(text, shown)
                self.assertEqual(code, exit_code)


class ComposerTest(unittest.TestCase):
    def test_refuses_what_the_format_cannot_carry(self):
        for bad in (dict(title="two\r\nlines"), dict(compiler_variables=[("A", "$")]),
                    dict(protected_values=[("x", "\u6d4b")]), dict(protected_values=[("x", "y" * 200)])):
            with self.subTest(bad=bad):
                with self.assertRaises(ValueError):
                    compose.script_data(compose.Setup(**bad))
        s = compose.Setup()
        s.line("Set Variable", "A")
        s.line("Set Variable", "B", key=s.key_of(0))
        with self.assertRaises(ValueError):
            compose.script_data(s)

    def test_json_description_gives_the_same_data(self):
        s = full_setup()
        desc = {"title": s.title, "lines": [{"command": "Comment"}, {"command": "X", "params": ["$"], "flag": "C"}]}
        with tempfile.TemporaryDirectory(prefix="vek-e2e-") as folder:
            path = os.path.join(folder, "compose-desc.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(desc, f)
            from_json = compose.script_data(compose.from_json(path))
        direct = compose.Setup(title=s.title)
        direct.line("Comment")
        direct.line("X", "$", flag="C")
        self.assertEqual(from_json, compose.script_data(direct))
        self.assertIn(b"\r\n$WILD_DOLLAR$\r\n", from_json)


if __name__ == "__main__":
    unittest.main()
