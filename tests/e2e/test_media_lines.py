"""Script lines that take their files from a media folder, under Wine with
setups composed as a user's would be: the install lines of a web setup
fetch their web block before they run (in both modes), a failed fetch rolls
back what the native engine installed, and a plug-in line of a
revision-cache setup finds its library in the deferred offline data."""
import os
import shutil
import unittest
import uuid

import vektest
import test_web_media as web
from interpreter_setups import EQUALS, build, check_lines, compose, env_for, read_log, vekarchive
from webserver import WebServer

RUN_MS = 120000
# Install commands with a media folder: their parameter counts and the
# number of their target-folder parameter.
INSTALL_COMMANDS = [("Install Files", 13, 3), ("Install Assembly", 10, 3), ("Install ODBC Driver", 8, 4),
                    ("Install Service", 16, 2)]
FIRST_HEADER = 0x40


def named_block(folder, name):
    """NAME.7zip holding NAME\\payload.bin (the test payload)."""
    src = os.path.join(folder, "src-" + name)
    os.makedirs(os.path.join(src, name))
    with open(os.path.join(src, name, "payload.bin"), "wb") as f:
        f.write(web.PAYLOAD)
    site = os.path.join(folder, "site")
    os.makedirs(site, exist_ok=True)
    return vekarchive.pack(os.path.join(site, name + ".7zip"), [name], cwd=src, switches=["-mx=0"])


def install_files(setup, target, header, block):
    # Install Files: 3 target folder, 4-6 attributes, 7 fail when a file is not installed,
    # 9 self-register, 10 shared, 11 permanent, 12 only when missing.
    setup.line("Install Files", "", "", vektest.winpath(target), "FALSE", "FALSE", "FALSE", "FALSE", "", "FALSE",
               "FALSE", "FALSE", "FALSE", header=header, media=block + "\\")


class InstallLinesTest(vektest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.blocks = ["WEB%d" % (i + 1) for i in range(len(INSTALL_COMMANDS))]
        for block in self.blocks:
            named_block(self.tmp, block)
        self.server = WebServer(os.path.join(self.tmp, "site"))
        self.addCleanup(self.server.stop)

    def run_setup(self, setup):
        exe, temp = build(self, setup)
        self.cache_root = os.path.join(self.tmp, "cache-" + setup.revision_code)
        log = os.path.join(os.path.dirname(exe), "setup.log")
        r = vektest.launch(exe, "/s /l=" + vektest.winpath(log) + " OVERRIDECACHE=" +
                           vektest.winpath(self.cache_root) + "\\", env=env_for(temp), timeout_ms=RUN_MS)
        return r.code, "\n".join(read_log(log) or [])

    def web_setup(self, **fields):
        revision = "{%s}" % str(uuid.uuid4()).upper()
        triples = [[block + "\\", "payload.bin", "app-" + block] for block in self.blocks]
        return compose.Setup(title="Media Lines Test", build_mode=2, revision_code=revision, web_media_files=triples,
                             **fields)

    def declare(self, setup, block, mode="plain"):
        setup.line("Web Media Block", block, self.server.url(mode, block + ".7zip"))

    def fetched(self, setup, block):
        return os.path.isfile(os.path.join(self.cache_root, setup.revision_code, "app-" + block, "payload.bin"))

    def test_every_install_line_fetches_its_block_first(self):
        for mode in ("Windows Installer", "native, queued for Apply Changes"):
            with self.subTest(mode):
                setup = self.web_setup()
                if mode.startswith("native"):
                    setup.line("Set Variable", "NATIVE_ENGINE", "TRUE")
                    setup.line("Set Variable", "DELAYUNTIL_APPLYCHANGES", "TRUE")
                for i, ((command, count, folder), block) in enumerate(zip(INSTALL_COMMANDS, self.blocks)):
                    self.declare(setup, block)
                    params = [""] * count
                    params[folder - 1] = vektest.winpath(os.path.join(self.tmp, "target"))
                    setup.line(command, *params, header="%08X" % (FIRST_HEADER + i), media=block + "\\")
                setup.line("Terminate with Exit Code", "7")
                code, log = self.run_setup(setup)
                self.assertEqual(code, 7, log)
                for block in self.blocks:
                    self.assertTrue(self.fetched(setup, block), "%s: %s\n%s" % (block, self.server.requests(), log))

    def test_native_files_come_from_the_block_and_a_failed_fetch_rolls_them_back(self):
        cases = [
            # (name, the second block's mirror mode or None, exit code, the file stays installed)
            ("the block's file is installed", None, 7, True),
            ("a later block that cannot be fetched rolls the install back", "missing", 0, False),
        ]
        for name, second, code, stays in cases:
            with self.subTest(name):
                target = os.path.join(self.tmp, "app-" + uuid.uuid4().hex[:8])
                setup = self.web_setup()
                setup.file_groups = [{"header": "%08X" % FIRST_HEADER, "files": [["app-WEB1\\payload.bin", ""]]},
                                     {"header": "%08X" % (FIRST_HEADER + 1), "files": [["app-WEB2\\payload.bin", ""]]}]
                setup.line("Set Variable", "NATIVE_ENGINE", "TRUE")
                setup.line("Set Variable", "ABORTONERROR", "TRUE")
                self.declare(setup, "WEB1")
                install_files(setup, target, "%08X" % FIRST_HEADER, "WEB1")
                if second:
                    self.declare(setup, "WEB2", second)
                    install_files(setup, os.path.join(target, "second"), "%08X" % (FIRST_HEADER + 1), "WEB2")
                setup.line("Terminate with Exit Code", "7")
                start = len(self.server.requests())
                got, log = self.run_setup(setup)
                self.assertEqual(got, code, log)
                served = [e["path"] for e in self.server.requests("GET")[start:] if e["status"] == 200]
                self.assertIn("/plain/WEB1.7zip", served)
                installed = os.path.join(target, "payload.bin")
                self.assertEqual(os.path.isfile(installed), stays, log)
                if stays:
                    with open(installed, "rb") as f:
                        self.assertEqual(web.digest(f.read()), web.digest(web.PAYLOAD))


class PluginSourcesTest(vektest.TempDirTestCase):
    """A revision-cache setup whose offline data travels in a self-extracting
    archive: its plug-in line finds the library only once the data is
    extracted beside the setup."""

    def test_the_plugin_comes_from_the_deferred_offline_data(self):
        product = "{%s}" % str(uuid.uuid4()).upper()
        src = os.path.join(self.tmp, "offline-src")
        os.makedirs(os.path.join(src, "data", "OFFLINE"))
        # The source file: a file named like the product code in the data folder.
        open(os.path.join(src, "data", product), "wb").close()
        shutil.copyfile(os.path.join(web.TESTS, "vek_plugin_changing.dll"),
                        os.path.join(src, "data", "OFFLINE", web.PLUGIN_LIBRARY))
        sfx = vekarchive.pack(os.path.join(self.tmp, "offline.7z"), ["data"], cwd=src)

        s = compose.Setup(title="Plug-in Sources Test", build_mode=3, product_code=product,
                          plugin_commands=[web.PLUGIN], compiler_variables=[["MIN_EXTRACT", "AUTO"]])
        s.line("Set Variable", "CHANGED", "no")
        s.line(web.PLUGIN, "arg", web.PLUGIN_LIBRARY, media="OFFLINE\\")
        check_lines(s, [("CHANGED", EQUALS, "yes")], first_code=100)
        s.line("Terminate with Exit Code", "8")
        exe, temp = build(self, s)
        folder = os.path.dirname(exe)
        shutil.copyfile(sfx, os.path.join(folder, "offline.7z"))
        log = os.path.join(folder, "setup.log")
        r = vektest.launch(exe, "/s /l=" + vektest.winpath(log) + " /m=" + vektest.winpath(os.path.join(folder,
                           "offline.7z")), env=env_for(temp), timeout_ms=RUN_MS)
        self.assertEqual(r.code, 8, "\n".join(read_log(log) or []))
        self.assertTrue(os.path.isfile(os.path.join(folder, "data", "OFFLINE", web.PLUGIN_LIBRARY)))


if __name__ == "__main__":
    unittest.main()
