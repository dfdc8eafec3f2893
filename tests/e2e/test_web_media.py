"""Web media under Wine against a local HTTP server: a web block fetched from
its second mirror after the first fails, extracted into the engine cache and
fetched only once per revision; a broken download resumed with the right
byte range; a server that ignores ranges; a server that refuses HEAD; the
retry window and its Cancel; a block fetched through the proxy the user
gives in the proxy window; a signed block accepted for its signer and
refused for another or when tampered with; the offline block copied from
beside the setup after a deferred extraction that a broken earlier run left
half done."""
import base64
import hashlib
import os
import shutil
import socket
import subprocess
import unittest
import uuid

import vektest
from interpreter_setups import EQUALS, build, check_lines, compose, env_for, read_log, vekarchive
from throwaway_prefix import ThrowAwayTestCase
from webserver import WebServer

TITLE = "Web Media Test"
CAPTION = TITLE + " - Kestrune Wizard"
BLOCK = "WEB1"
PLUGIN = "Fetch Plugin"
# Incompressible, so that the archive is big enough to be cut and resumed.
PAYLOAD = os.urandom(300 * 1024)
OTHER = b"kept beside the mapped files\r\n"
RUN_MS = 120000
CUT_AT = 150000
TESTS = os.path.join(vektest.BUILD, "tests")
PLUGIN_LIBRARY = "fetch.dll"
SIGNER = "Vek Test Signer"


def make_block(folder, plugin=False):
    """WEB1.7zip holding WEB1\\payload.bin and WEB1\\docs\\other.txt, and with
    PLUGIN the plug-in WEB1\\fetch.dll that sets CHANGED to "yes"."""
    src = os.path.join(folder, "src")
    os.makedirs(os.path.join(src, BLOCK, "docs"))
    with open(os.path.join(src, BLOCK, "payload.bin"), "wb") as f:
        f.write(PAYLOAD)
    with open(os.path.join(src, BLOCK, "docs", "other.txt"), "wb") as f:
        f.write(OTHER)
    if plugin:
        shutil.copyfile(os.path.join(TESTS, "vek_plugin_changing.dll"), os.path.join(src, BLOCK, PLUGIN_LIBRARY))
    site = os.path.join(folder, "site")
    os.makedirs(site)
    return vekarchive.pack(os.path.join(site, BLOCK + ".7zip"), [BLOCK], cwd=src, switches=["-mx=0"])


def web_setup(mirrors, revision):
    s = compose.Setup(title=TITLE, build_mode=2, revision_code=revision, plugin_commands=[PLUGIN],
                      web_media_files=[[BLOCK + "\\", "payload.bin", "app"]])
    s.line("Web Media Block", BLOCK, "$NEWLINE$".join(mirrors))
    # A plug-in line of the block: the fetch runs first; the library itself is not there.
    s.line(PLUGIN, "arg", "absent.dll", media=BLOCK + "\\")
    return s


def installing_setup(mirrors, revision, signer=None):
    """A web setup whose block brings the plug-in its line runs: CHANGED
    turns "yes" only when the block arrived and was extracted. It ends with
    8 when that happened, 9 when the fetch failed (ABORTEDONERROR)."""
    s = compose.Setup(title=TITLE, build_mode=2, revision_code=revision, plugin_commands=[PLUGIN],
                      web_media_files=[[BLOCK + "\\", "payload.bin", "app"]],
                      protected_values=[("quiltfx", signer)] if signer else [])
    s.line("Set Variable", "ABORTONERROR", "FALSE")
    s.line("Set Variable", "CHANGED", "no")
    s.line("Web Media Block", BLOCK, "$NEWLINE$".join(mirrors))
    s.line(PLUGIN, "arg", PLUGIN_LIBRARY, media=BLOCK + "\\")
    s.line("Set Variable", "FETCH_FAILED", "$ABORTEDONERROR$")
    s.line("If", "FETCH_FAILED", EQUALS, "TRUE", "FALSE")
    check_lines(s, [("CHANGED", EQUALS, "no")], first_code=110)
    s.line("Terminate with Exit Code", "9")
    s.line("End")
    check_lines(s, [("CHANGED", EQUALS, "yes")], first_code=100)
    s.line("Terminate with Exit Code", "8")
    return s


def refused_port():
    """A socket bound to a port but not listening: a connection to that port
    is refused at once. Keep it open while the port must stay refused."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    holder.bind(("127.0.0.1", 0))
    return holder


def digest(data):
    return hashlib.sha256(data).hexdigest()


class WebMediaTest(vektest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.archive = make_block(self.tmp)
        self.server = WebServer(os.path.dirname(self.archive))
        self.addCleanup(self.server.stop)
        self.cache_root = os.path.join(self.tmp, "cache")
        os.makedirs(self.cache_root)
        self.revision = "{%s}" % str(uuid.uuid4()).upper()

    def run_setup(self, setup, cmdline="/s", env=None, exe=None):
        if exe is None:
            exe, temp = build(self, setup)
            self.temp = temp
        self.log = os.path.join(os.path.dirname(exe), "setup.log")
        cmd = cmdline + " /l=" + vektest.winpath(self.log) + " OVERRIDECACHE=" + vektest.winpath(self.cache_root) + "\\"
        environment = env_for(self.temp)
        environment.update(env or {})
        return exe, vektest.launch(exe, cmd, env=environment, timeout_ms=RUN_MS)

    def cache(self, *parts):
        return os.path.join(self.cache_root, self.revision, *parts)

    def assert_block_in_cache(self):
        self.assertTrue(os.path.isfile(self.cache("app", "payload.bin")), "\n".join(read_log(self.log) or []))
        with open(self.cache("app", "payload.bin"), "rb") as f:
            self.assertEqual(digest(f.read()), digest(PAYLOAD))
        with open(self.cache(BLOCK, "docs", "other.txt"), "rb") as f:
            self.assertEqual(f.read(), OTHER)
        self.assertTrue(os.path.isfile(self.cache(BLOCK, self.revision)), "block marker")
        # The downloaded archive goes once it is extracted.
        self.assertFalse(os.path.exists(self.cache(BLOCK + ".7zip")))

    def gets(self):
        return [(e["path"].split("/")[1], e["status"], e["range"]) for e in self.server.requests("GET")]

    def test_second_mirror_after_the_first_fails_and_only_once_per_revision(self):
        s = web_setup([self.server.url("missing", BLOCK + ".7zip"), self.server.url("plain", BLOCK + ".7zip")],
                      self.revision)
        exe, r = self.run_setup(s)
        self.assertEqual(r.code, 0, r.stdout)
        self.assert_block_in_cache()
        modes = [mode for mode, status, _ in self.gets()]
        self.assertEqual(modes[0], "missing")
        self.assertIn("plain", modes)
        # A second run of the same revision finds the marker and asks for nothing.
        before = len(self.server.requests())
        _, r = self.run_setup(s, exe=exe)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertEqual(len(self.server.requests()), before)

    def test_http_client_request_shape_resume_and_range_answers(self):
        cases = [
            # (name, mirrors, the GET that must complete the file)
            ("a cut download resumes with a range", ["cut-%d" % CUT_AT, "plain"],
             ("plain", 206, "bytes=%d-" % (CUT_AT - 2048))),
            ("a server that ignores the range gives the whole file again", ["cut-%d" % CUT_AT, "norange"],
             ("norange", 200, "bytes=%d-" % (CUT_AT - 2048))),
            ("a server that refuses HEAD", ["nohead"], ("nohead", 200, None)),
            ("redirects are followed", ["redirect-3/plain"], ("plain", 200, None)),
        ]
        for name, modes, last in cases:
            with self.subTest(name):
                self.revision = "{%s}" % str(uuid.uuid4()).upper()
                start = len(self.server.requests())
                s = web_setup([self.server.url(m, BLOCK + ".7zip") for m in modes], self.revision)
                _, r = self.run_setup(s, env={"VEK_TEST_DOWNLOAD_ROUTE": "http"})
                self.assertEqual(r.code, 0, r.stdout)
                self.assert_block_in_cache()
                requests = self.server.requests()[start:]
                gets = [(e["path"].split("/")[1], e["status"], e["range"]) for e in requests if e["method"] == "GET"]
                # The server logs from several threads: the order of the entries is not the order of the requests.
                self.assertIn(last, gets, requests)
                first = requests[0]
                self.assertEqual(first["method"], "HEAD")
                self.assertEqual(first["version"], "HTTP/1.0")
                self.assertEqual(first["agent"], "Mozilla/3.0 (compatible)")
                self.assertTrue(first["accept"].startswith("image/gif"), first["accept"])
                if name.startswith("a server that refuses"):
                    self.assertEqual(first["status"], 405)
                if modes[0].startswith("cut"):
                    # Bytes on the wire: the first mirror's part, then only the rest (and the overlap).
                    sent = [e["sent"] for e in requests if e["method"] == "GET"]
                    expected_rest = os.path.getsize(self.archive) - (CUT_AT - 2048)
                    if last[1] == 206:
                        self.assertEqual(sent, [CUT_AT, expected_rest])

    def test_retry_window_cancel_ends_with_the_download_failure(self):
        s = web_setup([self.server.url("missing", BLOCK + ".7zip")], self.revision)
        s.lines.insert(0, compose.Line("Set Variable", ["ABORTONERROR", "FALSE"]))
        check_lines(s, [("ABORTEDONERROR", EQUALS, "TRUE")])
        s.line("Terminate with Exit Code", "7")
        exe, temp = build(self, s)
        cmd = "OVERRIDECACHE=" + vektest.winpath(self.cache_root) + "\\"
        running = vektest.Launch(exe, cmd, env=env_for(temp), timeout_ms=RUN_MS)
        code, lines = vektest.uidriver("show", "Retry Download?", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertIn("Downloading of installation data from the web has failed", "\n".join(lines))
        code, pressed = vektest.uidriver("press", "Retry Download?", "Cancel", exe=exe)
        self.assertEqual(code, 0, pressed)
        code, lines = vektest.uidriver("show", CAPTION, exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertIn("Unable to download installation data from the web", "\n".join(lines))
        code, pressed = vektest.uidriver("press", CAPTION, "OK", exe=exe)
        self.assertEqual(code, 0, pressed)
        # The plug-in library the block should have brought is missing: its box comes next.
        code, lines = vektest.uidriver("show", CAPTION, exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertIn("Unable to load plug-in library", "\n".join(lines))
        code, pressed = vektest.uidriver("press", CAPTION, "OK", exe=exe)
        self.assertEqual(code, 0, pressed)
        self.assertEqual(running.finish().code, 7)
        self.assertFalse(os.path.exists(self.cache(BLOCK, self.revision)))


class ProxyTest(vektest.TempDirTestCase):
    def test_http_client_through_a_proxy_with_basic_authentication(self):
        archive = make_block(self.tmp)
        server = WebServer(os.path.dirname(archive), proxy_credentials="agent:s3cret")
        self.addCleanup(server.stop)
        target = os.path.join(self.tmp, "through-proxy.7zip")
        # The engine's HTTP client as the download benchmark drives it (with the archive library beside it).
        tool = os.path.join(self.tmp, "download_bench.exe")
        shutil.copyfile(os.path.join(vektest.BUILD, "bench", "download_bench.exe"), tool)
        shutil.copyfile(vektest.ARCHIVE_LIBRARY, os.path.join(self.tmp, "vek.lib"))
        p = vektest.wine([tool, server.url("plain", BLOCK + ".7zip"), vektest.winpath(target), "--proxy", "127.0.0.1",
                          str(server.proxy_port), "agent", "s3cret"])
        self.assertEqual(p.returncode, 0, p.stdout)
        with open(target, "rb") as f, open(archive, "rb") as g:
            self.assertEqual(digest(f.read()), digest(g.read()))
        proxied = [e for e in server.requests() if e["via_proxy"]]
        self.assertTrue(proxied, server.requests())
        self.assertEqual(proxied[0]["status"], 407)
        self.assertEqual(proxied[-1]["status"], 200)


class ProxyWindowTest(vektest.TempDirTestCase):
    """A mirror that cannot be reached directly: the proxy window asks for a
    proxy, and the block comes through it, with the proxy's credentials."""

    def test_block_through_the_proxy_given_in_the_proxy_window(self):
        archive = make_block(self.tmp, plugin=True)
        server = WebServer(os.path.dirname(archive), proxy_credentials="agent:s3cret")
        self.addCleanup(server.stop)
        closed = refused_port()
        self.addCleanup(closed.close)
        mirror = "http://127.0.0.1:%d/plain/%s.7zip" % (closed.getsockname()[1], BLOCK)
        cache_root = os.path.join(self.tmp, "cache")
        revision = "{%s}" % str(uuid.uuid4()).upper()
        exe, temp = build(self, installing_setup([mirror], revision))
        env = env_for(temp)
        # The proxy window belongs to the HTTP client's route.
        env["VEK_TEST_DOWNLOAD_ROUTE"] = "http"
        running = vektest.Launch(exe, "OVERRIDECACHE=" + vektest.winpath(cache_root) + "\\", env=env,
                                 timeout_ms=RUN_MS)
        code, lines = vektest.uidriver("show", "Retry Download?", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertIn("Proxy Information (optional)", "\n".join(lines))
        code, lines = vektest.uidriver("fill", "Retry Download?", "127.0.0.1", str(server.proxy_port), "agent",
                                       "s3cret", exe=exe)
        self.assertEqual(code, 0, lines)
        code, lines = vektest.uidriver("press", "Retry Download?", "Yes", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 8, server.requests())

        proxied = [e for e in server.requests() if e["via_proxy"]]
        self.assertTrue(proxied, server.requests())
        self.assertTrue(all(mirror.replace("http://", "") in e["path"] for e in proxied), proxied)
        credentials = "Basic " + base64.b64encode(b"agent:s3cret").decode()
        bodies = [e for e in proxied if e["method"] == "GET" and e["status"] == 200]
        self.assertEqual([(e["sent"], e["proxy_auth"]) for e in bodies], [(os.path.getsize(archive), credentials)])
        # The origin server of the test was never asked: the block came through the proxy only.
        self.assertEqual([e for e in server.requests() if not e["via_proxy"]], [])
        with open(os.path.join(cache_root, revision, "app", "payload.bin"), "rb") as f:
            self.assertEqual(digest(f.read()), digest(PAYLOAD))


def make_certificate(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=" + name, "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    return key, cert


def signed_block(archive, target, key, cert):
    """The block as a signed program: a small program with the 7z archive
    behind its image (the archive library finds it there), signed by
    osslsigncode."""
    joined = target + ".unsigned"
    with open(joined, "wb") as out:
        for part in (os.path.join(TESTS, "vek_child_program.exe"), archive):
            with open(part, "rb") as f:
                out.write(f.read())
    subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-n", "Test", "-in", joined, "-out", target],
                   check=True, capture_output=True)
    os.remove(joined)
    return target


class SignedBlockTest(vektest.TempDirTestCase):
    """A setup that names the block's signer: the downloaded block must carry a
    signature that verifies and names that signer. Trust itself is Wine's
    to fake: it accepts a self-made root that a real system would want in its
    root store, so an untrusted root is played by the test hook
    VEK_TEST_TRUSTED_ROOTS; the signer's name and the signed hash are
    checked for real."""

    def test_signer_accepted_refused_and_tampered(self):
        archive = make_block(self.tmp, plugin=True)
        site = os.path.dirname(archive)
        os.remove(archive)
        plain = vekarchive.pack(os.path.join(self.tmp, "plain.7zip"), [BLOCK], cwd=os.path.join(self.tmp, "src"),
                                switches=["-mx=0"])
        ours = make_certificate(self.tmp, SIGNER)
        other = make_certificate(self.tmp, "Someone Else")
        signed_block(plain, os.path.join(site, "ours.7zip"), *ours)
        signed_block(plain, os.path.join(site, "other.7zip"), *other)
        with open(os.path.join(site, "ours.7zip"), "rb") as f:
            data = bytearray(f.read())
        # A byte of the archive behind the program: the signed hash no longer matches.
        data[len(data) // 2] ^= 0xFF
        with open(os.path.join(site, "tampered.7zip"), "wb") as f:
            f.write(data)
        server = WebServer(site)
        self.addCleanup(server.stop)
        cases = [
            # (name, file the mirror serves, trusted roots, exit code: 8 installed from the block, 9 refused)
            ("signed by the expected signer", "ours.7zip", None, 8),
            ("signed by someone else", "other.7zip", None, 9),
            ("tampered with after signing", "tampered.7zip", None, 9),
            # What Wine cannot show by itself: a signature whose root the system does not trust.
            ("the expected signer under an untrusted root", "ours.7zip", "none", 9),
        ]
        for name, served, roots, expected in cases:
            with self.subTest(name):
                cache_root = os.path.join(self.tmp, "cache-%s-%s" % (served, roots))
                revision = "{%s}" % str(uuid.uuid4()).upper()
                exe, temp = build(self, installing_setup([server.url("plain", served)], revision, signer=SIGNER))
                env = env_for(temp)
                env["VEK_TEST_DOWNLOAD_ROUTE"] = "http"
                if roots:
                    env["VEK_TEST_TRUSTED_ROOTS"] = roots
                log = os.path.join(os.path.dirname(exe), "setup.log")
                r = vektest.launch(exe, "/s /l=" + vektest.winpath(log) + " OVERRIDECACHE=" +
                                   vektest.winpath(cache_root) + "\\", env=env, timeout_ms=RUN_MS)
                self.assertEqual(r.code, expected, "\n".join(read_log(log) or []))
                marker = os.path.join(cache_root, revision, BLOCK, revision)
                payload = os.path.join(cache_root, revision, "app", "payload.bin")
                if expected == 8:
                    self.assertTrue(os.path.isfile(marker))
                    with open(payload, "rb") as f:
                        self.assertEqual(digest(f.read()), digest(PAYLOAD))
                else:
                    # Refused: nothing extracted, no marker, and the failure in the log.
                    self.assertFalse(os.path.exists(marker))
                    self.assertFalse(os.path.exists(payload))
                    self.assertFalse(os.path.exists(os.path.join(cache_root, revision, BLOCK, PLUGIN_LIBRARY)))
                    self.assertIn("Web media download failed: " + BLOCK, read_log(log))


class OfflineBlockTest(ThrowAwayTestCase):
    """The offline block of a setup whose offline data travels in a
    self-extracting archive, unpacked beside the setup when first needed. The
    half-extracted block a killed run left is deleted and extracted again: a
    throw-away prefix."""

    def setUp(self):
        super().setUp()
        self.cache_root = os.path.join(self.tmp, "cache")
        os.makedirs(self.cache_root)
        self.revision = "{%s}" % str(uuid.uuid4()).upper()
        src = os.path.join(self.tmp, "offline-src")
        os.makedirs(os.path.join(src, "offline", "sub"))
        with open(os.path.join(src, "offline", "sub", "file.txt"), "wb") as f:
            f.write(b"offline payload\r\n")
        self.sfx = vekarchive.pack(os.path.join(self.tmp, "offline.7z"), ["offline"], cwd=src)

    def setup(self):
        s = compose.Setup(title=TITLE, build_mode=2, revision_code=self.revision, plugin_commands=[PLUGIN],
                          compiler_variables=[["MIN_EXTRACT", "AUTO"]])
        s.line(PLUGIN, "arg", "absent.dll", media="OFFLINE\\")
        return s

    def run_setup(self, exe, temp):
        sfx = os.path.join(os.path.dirname(exe), "offline.7z")
        self.log = os.path.join(os.path.dirname(exe), "setup.log")
        cmd = ("/s /l=" + self.win(self.log) + " /m=" + self.win(sfx) + " OVERRIDECACHE=" +
               self.win(self.cache_root) + "\\")
        return self.prefix.launch(self.win(exe), cmd, env=env_for(temp, self.win), timeout_ms=RUN_MS)

    def test_extracted_once_and_a_half_extracted_one_is_redone(self):
        exe, temp = build(self, self.setup())
        folder = os.path.dirname(exe)
        shutil.copyfile(self.sfx, os.path.join(folder, "offline.7z"))
        # What a killed earlier run left: the folder, a cut file, no marker.
        os.makedirs(os.path.join(folder, "offline", "sub"))
        with open(os.path.join(folder, "offline", "sub", "file.txt"), "wb") as f:
            f.write(b"off")
        r = self.run_setup(exe, temp)
        self.assertEqual(r.code, 0, r.stdout)
        # The block folder "OFFLINE" is made first; Wine finds it again under any case.
        cached = os.path.join(self.cache_root, self.revision, "OFFLINE", "sub", "file.txt")
        self.assertTrue(os.path.isfile(cached), "\n".join(read_log(self.log) or []))
        with open(cached, "rb") as f:
            self.assertEqual(f.read(), b"offline payload\r\n")
        # The copy keeps the sources beside the setup.
        self.assertTrue(os.path.isfile(os.path.join(folder, "offline", "sub", "file.txt")))
        self.assertTrue(os.path.isfile(os.path.join(self.cache_root, self.revision, "OFFLINE", self.revision)))
        # Once finished it is not extracted again: a damaged archive is never opened.
        with open(os.path.join(folder, "offline.7z"), "wb") as f:
            f.write(b"not an archive")
        os.remove(os.path.join(self.cache_root, self.revision, "OFFLINE", self.revision))
        r = self.run_setup(exe, temp)
        self.assertEqual(r.code, 0, r.stdout)
        self.assertTrue(os.path.isfile(os.path.join(self.cache_root, self.revision, "OFFLINE", self.revision)))


if __name__ == "__main__":
    unittest.main()
