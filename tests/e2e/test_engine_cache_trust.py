"""An all-users engine cache that someone else made first is never used: the
engine moves it aside before it reads anything of it, and installs only into
a cache it made itself. Wine keeps no owners, so the test build is told which
owner every file reads as (VEK_TEST_FOLDER_OWNER): another user's, as the
planted folder's would be on Windows. With that answer no folder can be shown
to be the engine's, so "Apply Changes" refuses with a LASTERROR; with the
owner an elevated engine's folders have (Administrators) it installs.

The engine renames a folder in the common application data: a throw-away
prefix."""
import os
import uuid

from interpreter_setups import CONTAINS_ANY_CASE, EQUALS, build, compose, env_for, read_log
from throwaway_prefix import ThrowAwayTestCase

OTHER_USER = "S-1-5-21-1004336348-1177238915-682003330-1001"
INSTALLED, NOT_SECURED, OTHER_FAILURE = 2, 3, 4


def new_code():
    return "{" + str(uuid.uuid4()).upper() + "}"


class EngineCacheTrustTest(ThrowAwayTestCase):
    def test_a_cache_another_user_made_is_never_used(self):
        product, revision = new_code(), new_code()
        s = compose.Setup(title="Cache Trust", product_code=product, revision_code=revision)
        s.line("Set Variable", "NATIVE_ENGINE", "TRUE")
        s.line("Set Variable", "RESULT", "")
        s.line("Apply Changes", "", "RESULT", "TRUE", "FALSE")
        s.line("If", "RESULT", EQUALS, "COMPLETE", "")
        s.line("Terminate with Exit Code", str(INSTALLED))
        s.line("End")
        s.line("If", "LASTERROR", CONTAINS_ANY_CASE, "The engine cache cannot be secured", "")
        s.line("Terminate with Exit Code", str(NOT_SECURED))
        s.line("End")
        s.line("Terminate with Exit Code", str(OTHER_FAILURE))
        exe, temp = build(self, s)
        with open(exe, "rb") as f:
            engine = f.read()

        data = os.path.join(self.prefix.prefix, "drive_c", "ProgramData")
        cache = os.path.join(data, revision)
        aside = cache + ".untrusted0"
        os.makedirs(cache)
        with open(os.path.join(cache, "setup.exe"), "wb") as f:
            f.write(b"planted")

        log = os.path.join(self.tmp, "first.log")
        r = self.prefix.launch(self.win(exe), "/s /l=" + self.win(log),
                               dict(env_for(temp, self.win), VEK_TEST_FOLDER_OWNER=OTHER_USER))
        self.assertEqual(r.code, NOT_SECURED, (r.stdout, read_log(log)))
        with open(os.path.join(aside, "setup.exe"), "rb") as f:
            self.assertEqual(f.read(), b"planted", "the planted folder is kept aside, untouched")
        self.assertFalse(os.path.exists(os.path.join(cache, "setup.exe")), "nothing went into an unverified cache")

        r = self.prefix.launch(self.win(exe), "/s", env_for(temp, self.win))
        self.assertEqual(r.code, INSTALLED, r.stdout)
        with open(os.path.join(cache, "setup.exe"), "rb") as f:
            self.assertEqual(f.read(), engine, "the cache holds this setup's engine")
        with open(os.path.join(aside, "setup.exe"), "rb") as f:
            self.assertEqual(f.read(), b"planted")


if __name__ == "__main__":
    import unittest
    unittest.main()
