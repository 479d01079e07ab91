#!/usr/bin/env python3
"""Converts TIM images of each depth with the built program and reads the
BMP files back with Pillow, an independent reader, checking every pixel.

Usage: read_back.py PATH_TO_TIMCONV
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import tim16, tim_indexed  # noqa: E402

try:
    from PIL import Image
except ImportError:
    print("Pillow is not installed (Debian: python3-pil)")
    sys.exit(1 if os.environ.get("CI") == "true" else 77)


def channels(word):
    """RGB of a colour word: 5-bit fields shifted left by three."""
    return ((word & 31) << 3, (word >> 5 & 31) << 3, (word >> 10 & 31) << 3)


def main():
    program = sys.argv[1]
    root = tempfile.mkdtemp(prefix="timconv-readback-")
    try:
        shutil.copy(program, os.path.join(root, "timconv"))
        width, height = 7, 5  # odd width: rows need padding
        words = [(x * 4 + y * 6) | ((x * 3) << 5) | ((y * 5) << 10) | (0x8000 if x == y else 0)
                 for y in range(height) for x in range(width)]
        clut = [(k * 37) & 0x7FFF for k in range(256)]
        pixels8 = [(x * 31 + y * 17) & 255 for y in range(3) for x in range(6)]
        pixels4 = [((2 * k) & 15) | (((2 * k + 1) & 15) << 4) for k in range(4 * 3)]  # U = 2, H = 3
        files = {
            "RGB.TIM": tim16(width, height, words),
            "EIGHT.TIM": tim_indexed(9, clut, 3, 3, pixels8),
            "FOUR.TIM": tim_indexed(8, clut[:16], 2, 3, pixels4),
        }
        for name, content in files.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(content)
        run = subprocess.run([os.path.join(root, "timconv"), "*.TIM"], cwd=root,
                             capture_output=True, stdin=subprocess.DEVNULL)
        assert run.returncode == 0, run
        failures = 0

        def check(name, size, expected):
            nonlocal failures
            image = Image.open(os.path.join(root, name))
            image.load()
            assert image.format == "BMP" and image.size == size, (name, image.format, image.size)
            got = list(image.convert("RGB").getdata())
            if got != expected:
                failures += 1
                print("%s: pixels differ" % name)

        check("RGB.BMP", (width, height), [channels(w) for w in words])
        check("EIGHT.BMP", (6, 3), [channels(clut[p]) for p in pixels8])
        four = []
        for byte in pixels4:  # left pixel in the low four bits
            four += [channels(clut[byte & 15]), channels(clut[byte >> 4])]
        check("FOUR.BMP", (8, 3), four)
        print("3 pictures read back" if failures == 0 else "%d pictures differ" % failures)
        return 1 if failures else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
