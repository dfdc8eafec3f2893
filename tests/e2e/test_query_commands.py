"""Composed setups read INI files, read, query and edit XML files, ask the
system and read and delete registry data under Wine: what the user sees is
the files afterwards, the registry and the values the script checked."""
import os
import uuid

import vektest
from interpreter_setups import CONTAINS, EQUALS, build, check_lines, compose, env_for, read_log

WIN = vektest.winpath


def run_named(testcase, setup, name):
    """Runs SETUP silently as NAME (its own per-program Wine settings)."""
    exe, temp = build(testcase, setup, name=name)
    log = os.path.join(os.path.dirname(exe), "setup.log")
    result = vektest.launch(exe, "/s /l=" + WIN(log), env=env_for(temp))
    return result, read_log(log)


def reg(*args):
    p = vektest.wine(["reg"] + list(args))
    if p.returncode != 0:
        raise AssertionError(f"reg {' '.join(args)} failed: {p.stdout!r} {p.stderr!r}")


def reg_query(key, value=None):
    args = ["reg", "query", key] + (["/v", value] if value is not None else [])
    return vektest.wine(args)


def parse_ini(text):
    """{section: {key: value}} of an INI text, in file order; blank lines skipped."""
    sections, current = {}, None
    for line in text.splitlines():
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line:
            key, value = line.split("=", 1)
            current[key] = value
    return sections


class IniAndXmlTest(vektest.TempDirTestCase):
    def write(self, name, data):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_ini_values(self):
        plain = self.write("plain.ini", b"[Main]\r\nName=plain value\r\nLong=" + b"x" * 30000 + b"E\r\n")
        wide = self.write("wide.ini", ("\ufeff[S]\r\nK=caf\u00e9 \u65e5\u672c\r\n").encode("utf-16-le"))
        s = compose.Setup(title="INI Test")
        s.line("Get INI File Settings", "NAME", WIN(plain), "Main", "Name")
        s.line("Get INI File Settings", "LONG", WIN(plain), "Main", "Long")
        s.line("Get String Length", "$LONG$", "LONGLEN")
        s.line("Get INI File Settings", "WIDE", WIN(wide), "S", "K")
        s.line("Get INI File Settings", "MISSING", WIN(plain), "Main", "Nope")
        check_lines(s, [("NAME", EQUALS, "plain value"), ("LONGLEN", EQUALS, "30001"),
                        ("WIDE", EQUALS, "caf\u00e9 \u65e5\u672c"), ("MISSING", EQUALS, "")])
        s.line("Terminate with Exit Code", "42")
        result, _ = run_named(self, s, "initest.exe")
        self.assertEqual(result.code, 42, result.stdout)

    def test_ini_write_and_delete(self):
        """"Edit INI File" in native mode, every mode, on a UTF-16 file with
        non-ASCII sections, keys and values (the profile functions keep such a
        file in UTF-16) and on a new file; the script reads the results back
        and so does the test, from the bytes on disk."""
        wide_text = ("[Main]\r\nKeep=unchanged \u00e4\r\nReplace=old\r\nOnly=present \u00f6\r\n"
                     "List=alpha, b\u00e9ta, gamma\r\nShort=alpha, b\u00e9ta, gamma\r\nAlone=\u00fcber\r\n"
                     "Gone=\u65e5\u672c\r\nMissing=stays\r\n")
        self.write("wide.ini", b"\xff\xfe" + wide_text.encode("utf-16-le"))
        folder = WIN(self.tmp)
        wide = os.path.join(self.tmp, "wide.ini")
        fresh = os.path.join(self.tmp, "fresh.ini")
        replaced = "neu \u65b0\u3057\u3044 caf\u00e9 \U0001f600"
        s = compose.Setup(title="INI Edit")
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        # Edit INI File: 1 folder, 2 file, 3 mode, 4 section, 5 key, 6 value.
        edits = [
            ("0", "Main", "Replace", replaced),
            ("0", "Sekti\u00f6n \u00e9t\u00e9", "Schl\u00fcssel", "Wert \u00df \u4e2d"),
            ("1", "Main", "Only", "never written"),
            ("1", "Main", "Fresh", "frisch \u00df"),
            ("3", "Main", "List", "z\u00e9ro"),
            ("4", "Main", "Short", "b\u00e9ta"),
            ("4", "Main", "Alone", "\u00fcber"),
            ("4", "Main", "Missing", "absent"),
            ("2", "Main", "Gone", ""),
        ]
        for mode, section, key, value in edits:
            s.line("Edit INI File", folder, "wide.ini", mode, section, key, value)
        s.line("Edit INI File", folder, "fresh.ini", "0", "New", "Name", "plain value")
        s.line("Edit INI File", folder, "fresh.ini", "0", "New", "Other", "to be deleted")
        s.line("Edit INI File", folder, "fresh.ini", "2", "New", "Other", "")
        for variable, section, key in (("REPLACED", "Main", "Replace"), ("NEWSECTION", "Sekti\u00f6n \u00e9t\u00e9",
                                       "Schl\u00fcssel"), ("ONLY", "Main", "Only"), ("FRESH", "Main", "Fresh"),
                                       ("LIST", "Main", "List"), ("SHORT", "Main", "Short"),
                                       ("ALONE", "Main", "Alone"), ("GONE", "Main", "Gone")):
            s.line("Get INI File Settings", variable, WIN(wide), section, key)
        s.line("Get INI File Settings", "PLAIN", WIN(fresh), "New", "Name")
        check_lines(s, [("REPLACED", EQUALS, replaced), ("NEWSECTION", EQUALS, "Wert \u00df \u4e2d"),
                        ("ONLY", EQUALS, "present \u00f6"), ("FRESH", EQUALS, "frisch \u00df"),
                        ("LIST", EQUALS, "z\u00e9ro, alpha, b\u00e9ta, gamma"), ("SHORT", EQUALS, "alpha, gamma"),
                        ("ALONE", EQUALS, ""), ("GONE", EQUALS, ""), ("PLAIN", EQUALS, "plain value")])
        s.line("Terminate with Exit Code", "42")
        result, log = run_named(self, s, "iniedit.exe")
        self.assertEqual(result.code, 42, (result.stdout, log))

        data = self.read(wide)
        self.assertTrue(data.startswith(b"\xff\xfe"), "the file stays UTF-16: %r" % data[:16])
        sections = parse_ini(data[2:].decode("utf-16-le"))
        self.assertEqual(sections["Main"], {
            "Keep": "unchanged \u00e4", "Replace": replaced, "Only": "present \u00f6",
            "List": "z\u00e9ro, alpha, b\u00e9ta, gamma", "Short": "alpha, gamma", "Missing": "stays",
            "Fresh": "frisch \u00df"})
        self.assertEqual(sections["Sekti\u00f6n \u00e9t\u00e9"], {"Schl\u00fcssel": "Wert \u00df \u4e2d"})
        self.assertEqual(parse_ini(self.read(fresh).decode("ascii")), {"New": {"Name": "plain value"}})

    def test_xml_read_query_and_edit(self):
        doc = (b'<?xml version="1.0" encoding="UTF-8"?>\r\n<configuration>\r\n  <appSettings>\r\n'
               b'    <add key="a" value="1"/>\r\n    <add key="b" value="2"/>\r\n  </appSettings>\r\n'
               b'  <note>first\r\nsecond</note>\r\n</configuration>\r\n')
        read = self.write("read.xml", doc)
        kept = self.write("kept.xml", doc)
        flat = self.write("flat.xml", doc)
        indented = self.write("indented.xml", doc)
        created = os.path.join(self.tmp, "created.xml")
        deleted = self.write("deleted.xml", doc)
        broken_bytes = b'<configuration><appSettings><add key="a"></configuration>'
        broken = self.write("broken.xml", broken_bytes)

        s = compose.Setup(title="XML Test")
        s.line("Get XML File Settings", "VALUES", WIN(read), "configuration\\appSettings\\add", "value")
        s.line("Get XML File Settings", "NOTE", WIN(read), "configuration\\note", "")
        s.line("Evaluate XPath Query", WIN(read), "appSettings/add[@key='b']/@value", "XB", "2")
        s.line("Evaluate XPath Query", WIN(read), "appSettings + add", "XNAMES", "1")
        # Whitespace kept, written as stored: only the changed attribute of the last "add" differs.
        s.line("Edit XML File", WIN(kept), "UTF-8", "0", "configuration\\appSettings\\add", "",
               '"value,20"', "1", "FALSE", "TRUE", "FALSE")
        s.line("Edit XML File", WIN(flat), "UTF-8", "1", "configuration\\appSettings\\add", "",
               '"key,c","value,3"', "2", "FALSE", "FALSE", "FALSE")
        s.line("Edit XML File", WIN(indented), "UTF-8", "2", "configuration\\extra", "new", "", "0", "FALSE",
               "FALSE", "TRUE")
        s.line("Edit XML File", WIN(created), "UTF-8", "1", "root\\settings\\value", "v", "", "0", "FALSE",
               "FALSE", "FALSE")
        s.line("Edit XML File", WIN(deleted), "UTF-8", "1", "configuration\\appSettings\\add", "",
               '"key,a","value,1"', "3", "FALSE", "FALSE", "FALSE")
        s.line("Set Variable", "LASTERROR", "")
        s.line("Edit XML File", WIN(broken), "UTF-8", "2", "configuration\\appSettings\\add", "x", "", "0", "FALSE",
               "FALSE", "TRUE")
        s.line("Set Variable", "EDITERROR", "$LASTERROR$")
        check_lines(s, [("VALUES", EQUALS, "2$NEWLINE$1"), ("NOTE", EQUALS, "first$NEWLINE$second"),
                        ("XB", EQUALS, "2"), ("XNAMES", EQUALS, "add$NEWLINE$add"),
                        ("EDITERROR", CONTAINS, "broken.xml")])
        s.line("Terminate with Exit Code", "42")
        result, log = run_named(self, s, "xmltest.exe")
        self.assertEqual(result.code, 42, result.stdout)

        self.assertEqual(self.read(kept), doc.replace(b'value="2"', b'value="20"'))
        self.assertEqual(self.read(flat),
                         b'<?xml version="1.0" encoding="UTF-8"?><configuration><appSettings><add key="a" value="1"/>'
                         b'<add key="b" value="2"/><add key="c" value="3"/></appSettings>'
                         b'<note>first\r\nsecond</note></configuration>')
        self.assertEqual(self.read(indented),
                         b'<?xml version="1.0" encoding="UTF-8"?>\n<configuration>\n  <appSettings>\n'
                         b'    <add key="a" value="1" />\n    <add key="b" value="2" />\n  </appSettings>\n'
                         b'  <note>first\r\nsecond</note>\n  <extra>new</extra>\n</configuration>\n')
        self.assertEqual(self.read(indented + ".backup. 0"), doc)
        self.assertEqual(self.read(created),
                         b'<?xml version="1.0" encoding="UTF-8"?><root><settings><value>v</value></settings></root>')
        self.assertNotIn(b'key="a"', self.read(deleted))
        self.assertIn(b'key="b"', self.read(deleted))
        # A file that does not parse is never replaced, nor backed up as if edited.
        self.assertEqual(self.read(broken), broken_bytes)
        self.assertFalse(os.path.exists(broken + ".backup. 0"))
        self.assertTrue(any("broken.xml" in line for line in log or []), log)


class SystemQueriesTest(vektest.TempDirTestCase):
    def check(self, name, version, expected):
        """Runs the system query and settings commands as NAME with Wine
        reporting VERSION to it (None: the prefix's own); EXPECTED maps
        variables to their answers."""
        if version:
            reg("add", "HKCU\\Software\\Wine\\AppDefaults\\" + name, "/v", "Version", "/d", version, "/f")
        s = compose.Setup(title="System Test")
        s.line("Get OS or SP Level", "RELEASE", "TRUE")
        s.line("Get OS or SP Level", "SP", "FALSE")
        for setting in (18, 69, 79, 87, 98, 122, 61, 75, 84, 91):
            s.line("Get System Settings", f"S{setting}", str(setting))
        s.line("Match Regular Expression", "NUMBERSOK", r"^[1-9]\d*,[1-9]\d*$", "$S84$,$S91$")
        s.line("Match Regular Expression", "NAMEOK", r"^.+$", "$S61$")
        s.line("Get System Settings", "OUTSIDE", "131")
        s.line("Get Environment", "VEK_E2E_ENV", "ENV")
        s.line("Get Environment", "VEK_E2E_UNDEFINED", "UNDEF")
        s.line("Check Disk Space", "FREE", WIN(self.tmp), "FALSE")
        s.line("Match Regular Expression", "FREEOK", r"^\d+$", "$FREE$")
        s.line("Check Disk Space", "NODISK", "Q:\\no\\such\\place", "FALSE")
        s.line("Get Memory Pages", "PAGES")
        s.line("Match Regular Expression", "PAGESOK",
               "^(LARGE|SMALL|PENDINGREBOOT_LARGE|PENDINGREBOOT_SMALL|POLICYERROR|ERROR|UNKNOWNERROR)$", "$PAGES$")
        s.line("Generate System ID", "ID", "TRUE", "TRUE", "TRUE", "TRUE")
        s.line("Match Regular Expression", "IDOK", "^[0-9a-f]{32}$", "$ID$")
        s.line("Check Computer", "", "LOCAL")
        s.line("Check Computer", "vek-no-such-host.invalid|3", "REMOTE")
        # Wine has neither the update agent's search nor the directory provider:
        # the real paths answer "not installed" and no computers.
        s.line("Is Hotfix Installed", "KB5000001", "HOTFIX")
        s.line("Find All Hotfixes", "MISSINGUPDATES")
        s.line("Find All Computers", "COMPUTERS", "FALSE", "TRUE")
        checks = [("FREEOK", EQUALS, "TRUE"), ("NODISK", EQUALS, "0"), ("PAGESOK", EQUALS, "TRUE"),
                  ("IDOK", EQUALS, "TRUE"), ("OUTSIDE", EQUALS, ""), ("ENV", EQUALS, "from outside"),
                  ("UNDEF", EQUALS, "%VEK_E2E_UNDEFINED%"), ("REMOTE", EQUALS, "FALSE"), ("LOCAL", EQUALS, "TRUE"),
                  ("NUMBERSOK", EQUALS, "TRUE"), ("NAMEOK", EQUALS, "TRUE"), ("S75", EQUALS, "AMD64"),
                  ("HOTFIX", EQUALS, "FALSE"), ("MISSINGUPDATES", EQUALS, ""), ("COMPUTERS", EQUALS, "")]
        checks += [(variable, EQUALS, value) for variable, value in expected.items()]
        check_lines(s, checks)
        s.line("Terminate with Exit Code", "42")
        exe, temp = build(self, s, name=name)
        env = env_for(temp)
        env["VEK_E2E_ENV"] = "from outside"
        result = vektest.launch(exe, "/s", env=env)
        failed = checks[result.code - 100] if result.code is not None and 100 <= result.code < 100 + len(checks) else None
        self.assertEqual(result.code, 42, f"failed check: {failed}" if failed else result.stdout)

    def test_windows_7(self):
        # A new prefix is Windows 7 SP1 workstation; Wine's explicit "win7"
        # setting reports a server product type instead.
        self.check("querywin7.exe", None, {
            "RELEASE": "SEVEN", "SP": "1", "S18": "TRUE", "S69": "TRUE", "S79": "TRUE", "S87": "FALSE",
            "S98": "FALSE", "S122": "FALSE"})

    def test_windows_10(self):
        # The engine's manifest lets Wine report 10.0 build 18362.
        self.check("querywin10.exe", "win10", {
            "RELEASE": "TENEIGHT", "SP": "0", "S18": "TRUE", "S69": "TRUE", "S79": "TRUE", "S87": "TRUE",
            "S98": "TRUE", "S122": "FALSE"})


class RegistryQueriesTest(vektest.TempDirTestCase):
    def test_fixture_subtree(self):
        name = "VekE2E" + uuid.uuid4().hex[:8]
        native = "HKLM\\Software\\" + name
        wow = "HKLM\\Software\\Wow6432Node\\" + name
        reg("add", native, "/v", "text", "/d", "native text", "/f")
        reg("add", native, "/v", "number", "/t", "REG_DWORD", "/d", "4294967295", "/f")
        reg("add", native, "/v", "big", "/t", "REG_QWORD", "/d", "0x100000000", "/f")
        reg("add", native, "/v", "list", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f")
        reg("add", native, "/v", "bytes", "/t", "REG_BINARY", "/d", "00ab10", "/f")
        reg("add", native, "/ve", "/d", "unnamed", "/f")
        reg("add", native + "\\child\\deep", "/v", "x", "/d", "1", "/f")
        reg("add", native + "\\other", "/v", "y", "/d", "2", "/f")
        reg("add", wow, "/v", "text", "/d", "32-bit text", "/f")
        key = "Software\\" + name
        s = compose.Setup(title="Registry Test")
        s.line("Read Registry", "TEXT", "2", key, "text")
        s.line("Read Registry", "NUMBER", "2", key, "number")
        s.line("Read Registry", "BIG", "2", key, "big")
        s.line("Check Registry", "BIGTYPE", "2", key, "big")
        s.line("Read Registry", "LIST", "2", key, "list")
        s.line("Read Registry", "BYTES", "2", key, "bytes")
        s.line("Read Registry", "UNNAMED", "2", key, "")
        s.line("Read Registry", "WOWTEXT", "2", "Software\\Wow6432Node\\" + name, "text")
        s.line("Check Registry", "NOVALUE", "2", key, "nope")
        s.line("Check Registry", "NOKEY", "2", key + "\\nope", "x")
        s.line("Check Registry", "NOCOMPUTER|vek-no-such-host.invalid", "2", key, "text")
        s.line("Find All Registry", "KEYS", "2", key, "TRUE")
        s.line("Find All Registry", "VALUES", "2", key, "FALSE")
        s.line("Delete Registry", "2", key + "\\child", "", "TRUE")
        s.line("Delete Registry", "2", key, "text", "FALSE")
        s.line("Delete Registry", "9", key, "", "TRUE")
        check_lines(s, [("TEXT", EQUALS, "native text"), ("NUMBER", EQUALS, "-1"), ("BIG", EQUALS, ""),
                        ("BIGTYPE", EQUALS, "UNKNOWN$TYPE"),
                        ("LIST", EQUALS, "a$NEWLINE$b"), ("BYTES", EQUALS, "00AB10"), ("UNNAMED", EQUALS, "unnamed"),
                        ("WOWTEXT", EQUALS, "32-bit text"), ("NOVALUE", EQUALS, "NO$VALUE"),
                        ("NOKEY", EQUALS, "NO$KEY"), ("NOCOMPUTER", EQUALS, "NO$COMPUTER"),
                        ("KEYS", EQUALS, "child$NEWLINE$other"), ("VALUES", CONTAINS, "(Default)")])
        s.line("Terminate with Exit Code", "42")
        result, _ = run_named(self, s, "regtest.exe")
        self.assertEqual(result.code, 42, result.stdout)
        self.assertNotEqual(reg_query(native + "\\child").returncode, 0)
        self.assertEqual(reg_query(native + "\\other").returncode, 0)
        self.assertNotEqual(reg_query(native, "text").returncode, 0)
        self.assertEqual(reg_query(native, "number").returncode, 0)
        reg("delete", native, "/f")
        reg("delete", wow, "/f")

    def test_both_views(self):
        """A 32-bit engine on a 64-bit system (played through the test hook:
        only the 64-bit build runs here) reads the 32-bit view until "Set 64
        Bit Mode" chooses x64, and the native view from then on."""
        name = "VekE2E" + uuid.uuid4().hex[:8]
        native = "HKLM\\Software\\" + name
        wow = "HKLM\\Software\\Wow6432Node\\" + name
        reg("add", native, "/v", "text", "/d", "native text", "/f")
        reg("add", native + "\\only64", "/v", "x", "/d", "1", "/f")
        reg("add", wow, "/v", "text", "/d", "32-bit text", "/f")
        reg("add", native, "/v", "gone", "/d", "kept in the native view", "/f")
        reg("add", wow, "/v", "gone", "/d", "deleted in the 32-bit view", "/f")
        reg("add", wow + "\\only32", "/v", "x", "/d", "1", "/f")
        key = "Software\\" + name
        s = compose.Setup(title="Registry Views")
        s.line("Read Registry", "TEXT32", "2", key, "text")
        s.line("Find All Registry", "KEYS32", "2", key, "TRUE")
        s.line("Delete Registry", "2", key, "gone", "FALSE")
        s.line("Set 64 Bit Mode", "FALSE", "FALSE", "TRUE")
        s.line("Read Registry", "TEXT64", "2", key, "text")
        s.line("Find All Registry", "KEYS64", "2", key, "TRUE")
        s.line("Read Registry", "GONE64", "2", key, "gone")
        check_lines(s, [("TEXT32", EQUALS, "32-bit text"), ("KEYS32", EQUALS, "only32"),
                        ("TEXT64", EQUALS, "native text"), ("KEYS64", EQUALS, "only64"),
                        ("GONE64", EQUALS, "kept in the native view")])
        s.line("Terminate with Exit Code", "42")
        exe, temp = build(self, s, name="regviews.exe")
        env = env_for(temp)
        env["VEK_TEST_WOW64"] = "1"
        result = vektest.launch(exe, "/s", env=env)
        self.assertEqual(result.code, 42, result.stdout)
        self.assertNotEqual(reg_query(wow, "gone").returncode, 0, "the value went from the 32-bit view")
        self.assertEqual(reg_query(native, "gone").returncode, 0, "the native view keeps its value")
        reg("delete", native, "/f")
        reg("delete", wow, "/f")


if __name__ == "__main__":
    import unittest
    unittest.main()
