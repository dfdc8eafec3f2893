"""The start-up windows for real: a setup with "setup.bmp" beside it shows the
splash and the preparation window, and still runs to its normal end."""
import os
import struct
import sys
import time
import unittest
import zlib

import vektest
from own_prefix import OwnPrefix

sys.path.insert(0, os.path.join(vektest.SOURCE, "tools"))
import compose  # noqa: E402
import vekarchive  # noqa: E402

# Quadrant colours of the test splash (top-left, top-right, bottom-left, bottom-right).
QUADRANTS = [(220, 30, 30), (30, 200, 40), (40, 60, 230), (240, 220, 20)]
SPLASH_SIZE = (320, 240)
# How long the splash may take to be painted on a loaded machine.
PIXEL_WAIT_S = 30
PIXEL_POLL_S = 0.2


def write_bmp(path, width, height):
    """A 24-bit bitmap file in four coloured quadrants."""
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(height - 1, -1, -1):  # bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = QUADRANTS[(2 if y >= height // 2 else 0) + (1 if x >= width // 2 else 0)]
            row += bytes((b, g, r))
        rows.append(bytes(row) + b"\0" * (stride - width * 3))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def write_png(path, width, height, rgb):
    """An 8-bit RGB picture of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Framebuffer:
    """The Xvfb screen from its XWD file (-fbdir)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        fields = struct.unpack(">25I", data[:100])
        header_size, width, height = fields[0], fields[4], fields[5]
        self.byte_order, bits, self.stride = fields[7], fields[11], fields[12]
        self.masks = fields[14:17]
        ncolors = fields[19]
        if bits != 32:
            raise unittest.SkipTest(f"framebuffer of {bits} bits a pixel")
        self.width, self.height = width, height
        self.pixels = data[header_size + ncolors * 12:]

    def rgb(self, x, y):
        offset = y * self.stride + x * 4
        value = int.from_bytes(self.pixels[offset:offset + 4], "little" if self.byte_order == 0 else "big")
        out = []
        for mask in self.masks:
            shift = (mask & -mask).bit_length() - 1
            out.append((value & mask) >> shift)
        return tuple(out)


class StartupWindowsTest(vektest.TempDirTestCase):
    def make_setup(self, with_archive, name="media", compiler_variables=(), dialog_flag=""):
        folder = os.path.join(self.tmp, name)
        s = compose.Setup(title="Splash", compiler_variables=list(compiler_variables))
        s.line("Display Dialog", "Welcome", "DLGRESULT", flag=dialog_flag)
        s.line("Display Dialog", "Finish", "DLGRESULT", flag="C")
        setup = compose.write_setup(os.path.join(folder, "setup.exe"), s, engine=vektest.ENGINE)
        if with_archive:
            content = os.path.join(self.tmp, name + "-content")
            os.makedirs(content)
            # The archive's own logo replaces the engine's once extracted.
            write_png(os.path.join(content, "kestrune.png"), 24, 24, (200, 0, 200))
            vekarchive.add_support_archive(setup, content)
        write_bmp(os.path.join(folder, "setup.bmp"), *SPLASH_SIZE)
        temp = os.path.join(self.tmp, name + "-temp")
        os.makedirs(temp, exist_ok=True)
        return setup, {"TMP": vektest.winpath(temp), "TEMP": vektest.winpath(temp)}

    def test_a_run_with_a_splash_ends_normally(self):
        # Dialog lines switched off: the run goes through to the script's end without showing one.
        setup, env = self.make_setup(with_archive=True, dialog_flag="C")
        log = os.path.join(self.tmp, "setup.log")
        result = vektest.launch(setup, "/l=" + vektest.winpath(log), env=env)
        self.assertEqual(result.code, 0, result.stdout)
        with open(log, "rb") as f:
            tags = f.read().decode("utf-16-le").split("\r\n")
        self.assertLess(tags.index("  <SetupSplash>"), tags.index("    <Dialogs>"))
        self.assertLess(tags.index("    </Dialogs>"), tags.index("  </SetupSplash>"))
        self.assertLess(tags.index("  </SetupSplash>"), tags.index("  <RunScript>"))

    def test_splash_and_preparation_window_are_drawn(self):
        # Without its support archive the setup stops at a message box owned by the
        # preparation window: both windows stay up until the box is answered.
        setup, env = self.make_setup(with_archive=False)
        # A screen and a prefix of their own: no other test's window can lie over the splash there.
        screen = vektest.PrivateScreen()
        self.addCleanup(screen.close)
        prefix = OwnPrefix(display=screen.display)
        self.addCleanup(prefix.close)
        run = vektest.Launch(setup, "", env=env, wine_env=prefix.env)
        try:
            code, lines = vektest.uidriver("show", "#32770|Kestrune Wizard", exe=setup, wine_env=prefix.env)
            self.assertEqual(code, 0, lines)
            self.assertIn("Setup resource not found", "\n".join(lines))
            code, lines = vektest.uidriver("list", exe=setup, wine_env=prefix.env)
            self.assertIn("TSetupSplash|", lines)
            code, lines = vektest.uidriver("show", "TSetupInit|Kestrune Wizard", exe=setup, wine_env=prefix.env)
            self.assertEqual(code, 0, lines)
            self.assertIn("Static|Kestrune is preparing the Kestrune Wizard which will install this application. "
                          "Please wait.", lines)
            self.assertIn("msctls_progress32|", lines)
            self.check_splash_pixels(screen.framebuffer)
        finally:
            code, lines = vektest.uidriver("press", "#32770|Kestrune Wizard", "OK", exe=setup, wine_env=prefix.env)
            result = run.finish()
        self.assertEqual(code, 0, lines)
        self.assertEqual(result.code, 14, result.stdout)

    def test_no_windows_when_updating_or_cloaked(self):
        cases = [("update switch", "/update", ()), ("update switch, other case", "-UPDATESETUP", ()),
                 ("cloaked", "", [("CLOAK_DIALOG_LOADER", "true")])]
        for name, cmdline, variables in cases:
            with self.subTest(name):
                setup, env = self.make_setup(False, name.replace(" ", "_").replace(",", ""), variables)
                run = vektest.Launch(setup, cmdline, env=env)
                try:
                    code, lines = vektest.uidriver("show", "#32770|Kestrune Wizard", exe=setup)
                    self.assertEqual(code, 0, lines)
                    code, lines = vektest.uidriver("list", exe=setup)
                    self.assertEqual(lines, ["#32770|Kestrune Wizard"])
                finally:
                    vektest.uidriver("press", "#32770|Kestrune Wizard", "OK", exe=setup)
                    result = run.finish()
                self.assertEqual(result.code, 14, result.stdout)

    def check_splash_pixels(self, framebuffer):
        w, h = SPLASH_SIZE
        inset = 6
        # The splash may be painted after its window shows: wait, with a bound,
        # until all four corners of it are seen at once.
        deadline = time.monotonic() + PIXEL_WAIT_S
        while True:
            screen = Framebuffer(framebuffer)
            left, top = (screen.width - w) // 2, (screen.height - h) // 2
            points = [(left + inset, top + inset), (left + w - inset, top + inset),
                      (left + inset, top + h - inset), (left + w - inset, top + h - inset)]
            seen = [screen.rgb(x, y) for x, y in points]
            if seen == QUADRANTS:
                return
            if time.monotonic() > deadline:
                self.fail(f"splash corners at {points} show {seen}, not {QUADRANTS}, after {PIXEL_WAIT_S} s")
            time.sleep(PIXEL_POLL_S)


if __name__ == "__main__":
    unittest.main()
