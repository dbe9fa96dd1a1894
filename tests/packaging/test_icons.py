"""The committed icon files: the sizes and formats each consumer needs, read from the files."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import images

SOURCE_DIR = os.environ.get("QV_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
ICONS = os.path.join(SOURCE_DIR, "icons")
GROUP_SIZES = (16, 24, 32, 48, 64, 256)  # the executable's icon group, in this order
JP2_SIGNATURE = b"\x00\x00\x00\x0cjP  \r\n\x87\n"


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PackagingIconsTest(unittest.TestCase):
    def test_icon_list_of_the_configuration_exists(self):
        with open(os.path.join(SOURCE_DIR, "config", "app.json"), encoding="utf-8") as f:
            listed = json.load(f)["bundle"]["icon"]
        self.assertEqual(listed, ["icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                  "icons/icon.icns", "icons/icon.ico"])
        for path in listed:
            self.assertTrue(os.path.isfile(os.path.join(SOURCE_DIR, path)), path)

    def test_png_icons_are_32_bit_at_their_sizes(self):
        cases = [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]
        cases += [(f"win/icon-{n}.png", n) for n in GROUP_SIZES]
        for name, size in cases:
            with self.subTest(name):
                png = images.read_png(os.path.join(ICONS, name))
                self.assertEqual((png.width, png.height), (size, size))
                self.assertTrue(png.is_rgba8, f"colour type {png.color_type}, depth {png.bit_depth}")
                pixels = png.rgba()
                # The rounded background leaves the corners clear and fills the middle.
                self.assertEqual(pixels[3], 0, "top-left corner is not transparent")
                middle = ((size // 2) * size + size // 2) * 4
                self.assertEqual(pixels[middle + 3], 255, "centre is not opaque")

    def test_ico_holds_the_group_images_as_32_bit_png(self):
        entries = images.ico_entries(read(os.path.join(ICONS, "icon.ico")))
        self.assertEqual([(w, h) for w, h, _, _ in entries], [(n, n) for n in GROUP_SIZES])
        for (w, h, bpp, data), n in zip(entries, GROUP_SIZES):
            with self.subTest(size=n):
                self.assertEqual(bpp, 32)
                png = images.Png(data)
                self.assertEqual((png.width, png.height), (w, h))
                self.assertTrue(png.is_rgba8)
                self.assertEqual(data, read(os.path.join(ICONS, "win", f"icon-{n}.png")))

    def test_icns_has_every_classic_and_large_size(self):
        elements = images.icns_elements(read(os.path.join(ICONS, "icon.icns")))
        for kind in ("is32", "s8mk", "il32", "l8mk", "ih32", "h8mk", "it32", "t8mk", "ic08", "ic09"):
            self.assertIn(kind, elements)
        # 16 to 128: 8-bit masks of size*size bytes beside the colour data.
        for mask, size in (("s8mk", 16), ("l8mk", 32), ("h8mk", 48), ("t8mk", 128)):
            self.assertEqual(len(elements[mask]), size * size, mask)
        for kind in ("ic08", "ic09"):  # 256 and 512, as JPEG 2000 or PNG
            data = elements[kind]
            self.assertTrue(data.startswith(JP2_SIGNATURE) or data.startswith(images.PNG_SIGNATURE), kind)

    def test_committed_images_match_the_drawing(self):
        tools = ("rsvg-convert", "icotool", "png2icns")
        missing = [t for t in tools if not shutil.which(t)]
        if missing:
            self.skipTest("renderer not installed: " + ", ".join(missing))
        out = tempfile.mkdtemp(prefix="qv-icons-")
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        subprocess.run([os.path.join(SOURCE_DIR, "tools", "make-icons.sh"), out], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        names = ["32x32.png", "128x128.png", "128x128@2x.png"] + [f"win/icon-{n}.png" for n in GROUP_SIZES]
        for name in names:
            with self.subTest(name):
                fresh = images.read_png(os.path.join(out, name)).rgba()
                committed = images.read_png(os.path.join(ICONS, name)).rgba()
                self.assertEqual(len(fresh), len(committed))
                # A renderer update may move a few values by a step; an edited drawing moves more.
                self.assertLessEqual(images.max_channel_difference(fresh, committed), 8,
                                     f"{name} is stale: run tools/make-icons.sh and commit the result")


if __name__ == "__main__":
    unittest.main()
