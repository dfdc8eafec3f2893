"""A wizard page made of the engine's glass-aware controls: an image button
with PNG states, owner-drawn push buttons, a glowing label and a PNG picture.
"Display Dialog" shows it under Xvfb; the UI driver finds the controls at
their image and glow sizes, a screenshot is kept under the build folder, and
the image button (clicked with the mouse) and the owner-drawn Next end the
line with "BACK" and "NEXT"."""
import os
import unittest

import vektest
from test_dialog_window import FIXTURES, PageTestCase, keep_screenshot

CAPTION = "Glass Page - Kestrune Wizard"
# The image button's face: a round PNG of this colour.
FACE_RGB = (0x14, 0x8C, 0x3C)


class GlassPageTest(PageTestCase):
    PAGE = "GlassPage"
    CAPTION = CAPTION
    with open(os.path.join(FIXTURES, "GlassPage.dfm"), "rb") as f:
        SUPPORT = {"GlassPage.dfm": f.read()}

    def test_the_glass_controls_are_shown_and_the_image_button_goes_back(self):
        exe, running = self.start()
        controls = self.dump(exe)
        expected = {
            # name: (class, text, rectangle in the client area)
            # 320 x 20 as designed, a glow of 10 adds 6 pixels on every side.
            "GlowTitle": ("TGlowLabel", "Glass-aware controls", (66, 10, 398, 42)),
            # Sized to the 32 x 32 image, the button with 2 pixels round it.
            "BackButton": ("TAeroPngButton", "", (16, 16, 52, 52)),
            "Face": ("TAeroPngImage", "", (16, 100, 48, 132)),
            "NextButton": ("TAeroButton", "&Next >", (248, 204, 323, 229)),
            "CancelButton": ("TAeroButton", "Cancel", (336, 204, 411, 229)),
        }
        for name, (cls, text, rect) in expected.items():
            with self.subTest(name):
                self.assertIn(name, controls)
                c = controls[name]
                self.assertEqual((c["class"], c["text"], c["visible"], c["rect"]), (cls, text, True, rect))

        keep_screenshot(self, exe, CAPTION, FACE_RGB, "dialog-glass-page.png", "the image button's face")

        code, lines = vektest.uidriver("click", CAPTION, "BackButton", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 41)

    def test_the_owner_drawn_next_button_ends_the_line_with_next(self):
        exe, running = self.start()
        code, lines = vektest.uidriver("click", CAPTION, "NextButton", exe=exe)
        self.assertEqual(code, 0, lines)
        self.assertEqual(running.finish().code, 40)


if __name__ == "__main__":
    unittest.main()
