"""Mirrors that misbehave, under Wine against the local test server: one that
stalls in the middle of the body, one that hangs up early, a redirect chain
without end, bytes that come damaged once, and a redirect that would carry a
mirror's credentials to another server. Each setup is composed as a user's
would be; in each the run leaves the bad mirror (or the bad copy) behind and
installs the block whole from the next one."""
import base64
import os
import time
import unittest
import uuid

import vektest
import test_web_media as web
from interpreter_setups import build, compose, env_for, read_log
from webserver import AUTH_CREDENTIALS, WebServer

RUN_MS = 120000
# Where the stalling and the cutting mirrors stop sending.
STOP_AT = 150000
# The HTTP client's time-out in these runs (a test build's hook): far short of
# its 30 s, long enough for a loaded machine to hand over a local body.
HTTP_TIMEOUT_MS = 8000
# The receive time-out the script gives the moniker route, in seconds.
MONIKER_TIMEOUT_S = 2
# A redirect chain longer than any client should follow: its end is never reached.
ENDLESS = 1000
# Bound of the wait for the server to note how a stalled answer ended.
STALL_NOTE_TIMEOUT_S = 30
INSTALLED, REFUSED = 8, 9


def brief(entries, limit=20):
    """The server's log entries, one short line each, for a failure message."""
    lines = ["%s %s %s %s %s" % (e["server"], e["method"], e["path"], e["status"], e["range"]) for e in entries]
    more = ["... and %d more" % (len(lines) - limit)] if len(lines) > limit else []
    return "\n".join(lines[:limit] + more)


def with_timeout(setup, seconds):
    setup.lines.insert(0, compose.Line("Set Variable", ["QUIL_TIMEOUT", str(seconds)]))
    return setup


class MirrorTestCase(vektest.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.archive = web.make_block(self.tmp, plugin=True)
        self.server = WebServer(os.path.dirname(self.archive))
        self.addCleanup(self.server.stop)

    def install(self, setup, revision, env=None, exe=None):
        """Runs SETUP silently (or EXE again); returns the exit code and the log."""
        if exe is None:
            exe, self.temp = build(self, setup)
        self.cache_root = os.path.join(self.tmp, "cache-" + revision)
        log = os.path.join(os.path.dirname(exe), "setup.log")
        environment = env_for(self.temp)
        environment.update(env or {})
        r = vektest.launch(exe, "/s /l=" + vektest.winpath(log) + " OVERRIDECACHE=" +
                           vektest.winpath(self.cache_root) + "\\", env=environment, timeout_ms=RUN_MS)
        return exe, r.code, "\n".join(read_log(log) or [])

    def assert_installed(self, revision, code, log):
        self.assertEqual(code, INSTALLED, log)
        with open(os.path.join(self.cache_root, revision, "app", "payload.bin"), "rb") as f:
            self.assertEqual(web.digest(f.read()), web.digest(web.PAYLOAD))

    def gets(self, start=0):
        return [e for e in self.server.requests()[start:] if e["method"] == "GET"]

    def stall_ends(self, start):
        """How the stalled answers since START ended. The server notes a
        client's hang-up only once it has read the closed connection, which
        may come a moment after the setup's own end."""
        deadline = time.monotonic() + STALL_NOTE_TIMEOUT_S
        while True:
            ends = [e.get("stall_end") for e in self.gets(start) if e["path"].startswith("/stall")]
            if None not in ends or time.monotonic() > deadline:
                return ends
            time.sleep(0.1)


class MisbehavingMirrorTest(MirrorTestCase):
    def test_the_next_mirror_after_a_stall_a_cut_or_an_endless_redirect(self):
        http = {"VEK_TEST_DOWNLOAD_ROUTE": "http", "VEK_TEST_HTTP_TIMEOUT_MS": str(HTTP_TIMEOUT_MS)}
        cases = [
            # (name, first mirror's mode, environment, the script's receive time-out)
            ("HTTP client: a stalled mirror times out and the next one resumes", "stall-%d" % STOP_AT, http, None),
            ("moniker route: a stalled mirror is abandoned", "stall-%d" % STOP_AT, {}, MONIKER_TIMEOUT_S),
            ("moniker route: a body cut short is no download", "cut-%d" % STOP_AT, {}, None),
            ("moniker route: an endless redirect chain is cut short", "redirect-%d/nohead" % ENDLESS, {}, None),
        ]
        for name, mode, env, timeout in cases:
            with self.subTest(name):
                revision = "{%s}" % str(uuid.uuid4()).upper()
                start = len(self.server.requests())
                mirrors = [self.server.url(mode, web.BLOCK + ".7zip"), self.server.url("plain", web.BLOCK + ".7zip")]
                setup = web.installing_setup(mirrors, revision)
                if timeout:
                    with_timeout(setup, timeout)
                _, code, log = self.install(setup, revision, env)
                requests = self.server.requests()[start:]
                self.assert_installed(revision, code, "%s\n%s" % (log, brief(requests)))
                gets = self.gets(start)
                plain = [e for e in gets if e["path"].startswith("/plain/")]
                self.assertEqual(len(plain), 1, brief(requests))
                if mode.startswith("stall"):
                    # The client hung up: the server did not have to end the stall.
                    self.assertEqual(self.stall_ends(start), ["client"])
                if env is http:
                    # What arrived before the stall is kept: the next mirror sends only the rest
                    # (how much of it the client had taken in when it stalled depends on its reads).
                    self.assertEqual(plain[0]["status"], 206, brief(plain))
                    offset = int(plain[0]["range"][len("bytes="):-1])
                    self.assertTrue(0 < offset <= STOP_AT - 2048, brief(plain))
                else:
                    self.assertEqual(plain[0]["status"], 200)
                if mode.startswith("redirect"):
                    # The chain was given up long before its end.
                    chain = [e for e in requests if e["path"].startswith("/redirect-")]
                    self.assertLess(len(chain), ENDLESS, brief(chain))
                    self.assertEqual(brief([e for e in gets if e["path"].startswith("/nohead/")]), "")


class DamagedBlockTest(MirrorTestCase):
    """A mirror that serves damaged bytes once, then good ones. The damaged
    copy must not survive to be resumed: resumed, it would come back as
    damaged, and a silent setup could never succeed again."""

    def test_a_block_that_failed_extraction_is_fetched_afresh_by_the_next_run(self):
        revision = "{%s}" % str(uuid.uuid4()).upper()
        setup = web.installing_setup([self.server.url("bad-1", web.BLOCK + ".7zip")], revision)
        env = {"VEK_TEST_DOWNLOAD_ROUTE": "http"}
        exe, code, log = self.install(setup, revision, env)
        self.assertEqual(code, REFUSED, log)
        self.assertIn("Web media extraction failed", log)
        start = len(self.server.requests())
        _, code, log = self.install(setup, revision, env, exe=exe)
        self.assert_installed(revision, code, log)
        self.assertEqual([(e["status"], e["range"]) for e in self.gets(start)], [(200, None)])

    def test_a_copy_the_signer_refused_is_not_resumed_by_the_next_mirror(self):
        site = os.path.dirname(self.archive)
        plain = os.path.join(self.tmp, "plain.7zip")
        os.rename(self.archive, plain)
        key, cert = web.make_certificate(self.tmp, web.SIGNER)
        web.signed_block(plain, os.path.join(site, "signed.7zip"), key, cert)
        revision = "{%s}" % str(uuid.uuid4()).upper()
        # Both mirrors name the same file: the first answer carries damaged bytes, the second is good.
        mirror = self.server.url("bad-1", "signed.7zip")
        setup = web.installing_setup([mirror, mirror], revision, signer=web.SIGNER)
        _, code, log = self.install(setup, revision, {"VEK_TEST_DOWNLOAD_ROUTE": "http"})
        self.assert_installed(revision, code, log)
        self.assertEqual([(e["status"], e["range"]) for e in self.gets()], [(200, None), (200, None)])


class RedirectCredentialsTest(MirrorTestCase):
    """A mirror URL with a user name and password: they go to the mirror's
    own server, and never with a redirect to another one."""

    def test_credentials_stay_with_the_origin_they_were_given_for(self):
        revision = "{%s}" % str(uuid.uuid4()).upper()
        credentials = "Basic " + base64.b64encode(AUTH_CREDENTIALS.encode()).decode()
        elsewhere = self.server.url("elsewhere/auth", web.BLOCK + ".7zip", credentials=AUTH_CREDENTIALS)
        same = self.server.url("redirect-1/auth", web.BLOCK + ".7zip", credentials=AUTH_CREDENTIALS)
        setup = web.installing_setup([elsewhere, same], revision)
        _, code, log = self.install(setup, revision, {"VEK_TEST_DOWNLOAD_ROUTE": "http"})
        requests = self.server.requests()
        self.assert_installed(revision, code, "%s\n%s" % (log, brief(requests)))
        other = self.server.requests(server="other")
        self.assertTrue(other, "the first mirror's redirect was not followed")
        self.assertEqual([e["authorization"] for e in other if e["authorization"]], [], brief(other))
        self.assertEqual([e["status"] for e in other], [401] * len(other))
        # The same server, reached by a redirect, gets them and serves the block.
        served = [e for e in self.server.requests("GET", server="origin") if e["path"].startswith("/auth/")]
        self.assertIn((200, credentials), [(e["status"], e["authorization"]) for e in served])


if __name__ == "__main__":
    unittest.main()
