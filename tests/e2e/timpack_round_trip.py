#!/usr/bin/env python3
"""Round trips through both programs: timconv takes the pictures out,
Pillow and ImageMagick edit them or only save them again in each of their
BMP layouts, timpack puts them back, and timconv takes them out again.

Checked for every picture kind (4-bit, 8-bit, 16-bit), in files alone and
in archives, plain and packed:
- unchanged BMPs give a file that converts to the same BMP files, byte for
  byte; a plain file or archive comes back byte for byte;
- edited BMPs come back as timconv shows them: every pixel's index, or its
  colour at 5 bits a channel (min(31, (v + 4) / 8) x 8), and, where the
  palette was changed on purpose (--take-palette), every palette colour of
  the first row;
- the colour words follow the transparency rule: an unchanged colour keeps
  its word, bit 15 included; a changed one has bit 15 clear, except black,
  which becomes 0x8000;
- everything of the file but the changed pictures stays as it was.

Usage: timpack_round_trip.py TIMCONV TIMPACK PACK_FILE
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import archive, tim16, tim_indexed, tim_parts  # noqa: E402
from tools_at_hand import IMAGEMAGICK, skip_or_fail  # noqa: E402

try:
    from PIL import Image
except ImportError:
    skip_or_fail("Pillow is not installed (Debian: python3-pil)")

CONVERT = IMAGEMAGICK
if CONVERT is None:
    skip_or_fail("ImageMagick is not installed (Debian: imagemagick)")

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


# --- Pictures ------------------------------------------------------------------

# Colours with and without the transparency bit, black as 0x0000 and 0x8000.
CLUT16 = [0x0000, 0x8000, 0x801F, 0x03E0, 0xFC00, 0x7FFF, 0x0421, 0x8842] + \
    [(k * 1057) & 0x7FFF | (0x8000 if k % 3 == 0 else 0) for k in range(8, 16)]
CLUT256 = [0x0000, 0x8000] + [(k * 389) & 0x7FFF | (0x8000 if k % 5 == 0 else 0) for k in range(2, 256)]
T4 = tim_indexed(8, CLUT16, 5, 3, [(k * 37 + 11) & 255 for k in range(10 * 3)])   # 20 x 3
T8 = tim_indexed(9, CLUT256, 7, 5, [(k * 91 + 3) & 255 for k in range(14 * 5)])   # 14 x 5
WORDS = [(k * 4099 + 7) & 0xFFFF for k in range(7 * 4)]
WORDS[0], WORDS[1], WORDS[2] = 0x0000, 0x8000, 0x7FFF
T16 = tim16(7, 4, WORDS)
# A 4-bit picture whose colour table has 16 colours in each of 3 rows: only
# the first row takes the BMP's colours.
T4ROWS = struct.pack("<II", 0x10, 8) + struct.pack("<IHHHH", 12 + 96, 0, 0, 16, 3) + \
    struct.pack("<48H", *[(k * 613) & 0x7FFF for k in range(48)]) + \
    struct.pack("<IHHHH", 12 + 8, 0, 0, 2, 2) + bytes([0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F])
CLUT_BLOCK = struct.pack("<IIIHHHH", 0x11, 2, 12 + 512, 0, 0, 256, 1) + \
    struct.pack("<256H", *[(k * 97) & 0x7FFF for k in range(256)])
LAYOUT = bytes(range(28))
# An 8-bit picture of 6 x 2 whose colour table is one line of three rows of
# 256 colours (768 words wide).
WIDE_WORDS = [(k * 331 + 5) & 0x7FFF | (0x8000 if k % 7 == 0 else 0) for k in range(768)]
T8WIDE = struct.pack("<II", 0x10, 9) + struct.pack("<IHHHH", 12 + 2 * 768, 0, 0, 768, 1) + \
    struct.pack("<768H", *WIDE_WORDS) + struct.pack("<IHHHH", 12 + 12, 0, 0, 3, 2) + \
    bytes([0, 5, 9, 250, 5, 17, 3, 3, 9, 0, 255, 5])


def tim_words(tim):
    """The colour words of a TIM image: (clut words, pixel words or bytes)."""
    flags = struct.unpack_from("<I", tim, 4)[0]
    if flags == 2:
        width, height = struct.unpack_from("<HH", tim, 16)
        return [], list(struct.unpack_from("<%dH" % (width * height), tim, 20))
    clut_length = struct.unpack_from("<I", tim, 8)[0]
    clut_width, rows = struct.unpack_from("<HH", tim, 16)
    clut = list(struct.unpack_from("<%dH" % (clut_width * rows), tim, 20))
    image = 8 + clut_length
    width, height = struct.unpack_from("<HH", tim, image + 8)
    return clut, list(tim[image + 12:image + 12 + 2 * width * height])


def five(value):
    return min(31, (value + 4) // 8)


def word_of(rgb):
    return five(rgb[0]) | five(rgb[1]) << 5 | five(rgb[2]) << 10


def expected_word(old, rgb):
    colour = word_of(rgb)
    if old & 0x7FFF == colour:
        return old
    return 0x8000 if colour == 0 else colour


# --- Programs ------------------------------------------------------------------


class Run:
    def __init__(self, root, timconv, timpack, pack_file):
        self.root, self.timconv, self.timpack, self.pack_file = root, timconv, timpack, pack_file
        self.count = 0

    def folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def pack(self, data):
        self.count += 1
        source = os.path.join(self.root, "pack%d.in" % self.count)
        target = os.path.join(self.root, "pack%d.out" % self.count)
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run([self.pack_file, source, target], check=True, stdout=subprocess.DEVNULL)
        with open(target, "rb") as f:
            return f.read()

    def take_out(self, game, folder):
        """timconv's BMP files of `game`: {name: path}."""
        out = self.folder(folder)
        process = subprocess.run([self.timconv, "-o", out, game], capture_output=True)
        expect(process.returncode == 0, "timconv %s: status %d, %r" % (game, process.returncode, process.stdout))
        return {n: os.path.join(out, n) for n in sorted(os.listdir(out)) if n.endswith(".BMP")}

    def put_back(self, game, bmps, folder, status=0, options=()):
        out = self.folder(folder)
        process = subprocess.run([self.timpack] + list(options) + ["-o", out, game] + bmps, capture_output=True,
                                 text=True)
        expect(process.returncode == status, "timpack %s %r: status %d, expected %d: %s %s" % (
            game, bmps, process.returncode, status, process.stdout, process.stderr))
        path = os.path.join(out, os.path.basename(game))
        return path if os.path.exists(path) else None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def bmp_layout(path):
    """(header size, bits, compression) of a BMP file."""
    data = read(path)
    header = struct.unpack_from("<I", data, 14)[0]
    if header < 40:
        return header, 0, 0
    bits, compression = struct.unpack_from("<HI", data, 28)
    return header, bits, compression


def rgb_rows(path):
    """Every pixel's red, green, blue through ImageMagick's own reader."""
    return subprocess.run([CONVERT, path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout


def same_at_five_bits(given, written, what):
    a, b = rgb_rows(given), rgb_rows(written)
    expect(len(a) == len(b), what + ": sizes differ")
    wrong = [k for k in range(min(len(a), len(b))) if five(a[k]) * 8 != b[k]]
    expect(not wrong, what + ": %d channel values differ, the first at byte %s" % (len(wrong), wrong[:1]))


# --- Cases ---------------------------------------------------------------------


def files_of(run):
    p4, p8, p16 = run.pack(T4), run.pack(T8), run.pack(T16)
    return {
        "A4.TIM": T4, "A8.TIM": T8, "A16.TIM": T16, "ROWS.TIM": T4ROWS,
        "P4.TIM": p4, "P8.TIM": p8, "P16.TIM": p16,
        "PLAIN.PAK": archive([T4, CLUT_BLOCK, T8, LAYOUT, T16, T4ROWS]),
        "PACKED.PAK": archive([p4, CLUT_BLOCK, p8, T16, p16]),
        # Entries' fourth bytes set: they stay.
        "ODD.PAK": b"".join(struct.pack("<I", s | (0x5A << 24)) for s in (12, 12 + len(p8), 12 + len(p8) + 8))
        + p8 + LAYOUT[:8] + T16,
    }


def unchanged(run, files):
    print("== unchanged BMP files")
    for name, data in files.items():
        game = os.path.join(run.folder("games"), name)
        with open(game, "wb") as f:
            f.write(data)
        bmps = run.take_out(game, "u-out-" + name)
        new = run.put_back(game, list(bmps.values()), "u-back-" + name)
        if new is None:
            continue
        # Packed pictures left as they were keep their blocks: every file
        # comes back byte for byte.
        expect(read(new) == data, name + ": a file with unchanged BMPs does not come back byte for byte")
        again = run.take_out(new, "u-again-" + name)
        expect(sorted(again) == sorted(bmps), name + ": other BMP names %r" % sorted(again))
        for bmp in bmps:
            expect(bmp in again and read(again[bmp]) == read(bmps[bmp]), name + ": " + bmp + " changed")
        print("ok: " + name)


def edit_with_pillow(source, target, mode):
    """Changes pixels and colours of a timconv BMP and saves it with Pillow."""
    image = Image.open(source).copy()
    if image.mode == "P":
        palette = image.getpalette()[:3 * 16]
        # New colours for entries 2 and 3, black (0, 0, 0) for entry 5 and
        # an unchanged entry 6; indices moved round among the first four.
        palette[6:12] = [250, 3, 129, 12, 200, 77]
        palette[15:18] = [0, 0, 0]
        full = image.getpalette()
        full[:len(palette)] = palette
        image.putpalette(full)
        pixels = image.load()
        for x in range(image.width):
            pixels[x, 0] = (pixels[x, 0] + 1) % 4
    else:
        image = image.convert("RGB")
        pixels = image.load()
        pixels[0, 0] = (0, 0, 0)          # transparent black stays black: unchanged word
        pixels[1, 0] = (3, 2, 1)          # 0x8000 becomes... the same 5-bit black: unchanged
        pixels[3, 0] = (0, 0, 0)          # a colour changed to black: 0x8000
        pixels[4, 1] = (255, 128, 61)
        pixels[6, 3] = (4, 251, 12)
        if mode == "RGBA":
            image = image.convert("RGBA")
    image.save(target, format="BMP")


def check_words(old_tim, new_tim, edited_bmp, what):
    """The colour words of the new TIM image against the transparency rule."""
    old_clut, old_pixels = tim_words(old_tim)
    new_clut, new_pixels = tim_words(new_tim)
    image = Image.open(edited_bmp)
    if old_clut:
        palette = image.getpalette()
        colours = min(16 if struct.unpack_from("<I", old_tim, 4)[0] == 8 else 256,
                      struct.unpack_from("<H", old_tim, 16)[0], len(palette) // 3)
        for k in range(len(old_clut)):
            want = expected_word(old_clut[k], palette[3 * k:3 * k + 3]) if k < colours else old_clut[k]
            expect(new_clut[k] == want, "%s: colour word %d is %04X, expected %04X" % (what, k, new_clut[k], want))
    else:
        rgb = list(image.convert("RGB").getdata())
        for k, old in enumerate(old_pixels):
            want = expected_word(old, rgb[k])
            expect(new_pixels[k] == want, "%s: pixel word %d is %04X, expected %04X" % (what, k, new_pixels[k], want))


def edited(run, files):
    print("== BMP files edited and saved by Pillow")
    for name in ("A4.TIM", "A8.TIM", "A16.TIM", "ROWS.TIM", "PLAIN.PAK", "PACKED.PAK"):
        game = os.path.join(run.folder("games"), name)
        bmps = run.take_out(game, "e-out-" + name)
        for mode in ("P", "RGB", "RGBA"):
            folder = run.folder("e-edit-%s-%s" % (mode, name))
            given = []
            for bmp, path in bmps.items():
                if (Image.open(path).mode == "P") != (mode == "P"):
                    continue
                target = os.path.join(folder, bmp.lower())  # names match without regard to case
                edit_with_pillow(path, target, mode)
                given.append(target)
            if not given:
                continue
            # The palette's colours were changed on purpose.
            options = ["--take-palette"] if mode == "P" else []
            new = run.put_back(game, given, "e-back-%s-%s" % (mode, name), options=options)
            if new is None:
                continue
            again = run.take_out(new, "e-again-%s-%s" % (mode, name))
            for path in given:
                same_at_five_bits(path, again[os.path.basename(path).upper()], "%s %s %s" % (name, mode, path))
            if name.endswith(".TIM") and not name.startswith("P"):
                check_words(files[name], read(new), given[0], "%s %s" % (name, mode))
            # What no BMP was given for converts as before.
            for bmp in bmps:
                if bmp.lower() not in [os.path.basename(g) for g in given]:
                    expect(read(again[bmp]) == read(bmps[bmp]), "%s %s: %s changed" % (name, mode, bmp))
            print("ok: %s, %s" % (name, mode))


# ImageMagick's layouts: (what, arguments before the output, output prefix,
# the (header, bits, compression) it must give for an 8-bit, a 4-bit and a
# 16-bit picture, or None where it may choose).
MAGICK_LAYOUTS = [
    ("default (V5, RLE8 for 8-bit)", [], "", {8: (124, 8, 1), 4: (124, 4, 0), 16: (124, 24, 0)}),
    ("uncompressed", ["-compress", "none"], "", {8: (124, 8, 0), 16: (124, 24, 0)}),
    ("BMP3 (BITMAPINFOHEADER)", [], "BMP3:", {8: (40, 8, 1), 16: (40, 24, 0)}),
    ("32-bit with bit fields", ["-type", "TrueColorAlpha"], "", {16: (124, 32, 3)}),
    ("negated colours", ["-negate"], "", {}),
]


def magick(run, files):
    print("== BMP files saved by ImageMagick")
    for name in ("A4.TIM", "A8.TIM", "A16.TIM", "PLAIN.PAK", "PACKED.PAK"):
        game = os.path.join(run.folder("games"), name)
        bmps = run.take_out(game, "m-out-" + name)
        for what, arguments, prefix, layouts in MAGICK_LAYOUTS:
            folder = run.folder("m-%d-%s" % (MAGICK_LAYOUTS.index((what, arguments, prefix, layouts)), name))
            given = []
            for bmp, path in bmps.items():
                bits = bmp_layout(path)[1]
                if what.startswith("32-bit") and bits != 24:
                    continue
                target = os.path.join(folder, bmp)
                subprocess.run([CONVERT, path] + arguments + [prefix + target], check=True)
                want = layouts.get(16 if bits == 24 else bits)
                if want is not None:
                    expect(bmp_layout(target) == want, "%s %s: ImageMagick wrote %r, expected %r" % (
                        what, bmp, bmp_layout(target), want))
                given.append(target)
            if not given:
                continue
            # Negated colours are new colours: the palette goes in as it is.
            options = ["--take-palette"] if what.startswith("negated") else []
            new = run.put_back(game, given, "m-back-%s-%s" % (what[:3], name), options=options)
            if new is None:
                continue
            again = run.take_out(new, "m-again-%s-%s" % (what[:3], name))
            for path in given:
                same_at_five_bits(path, again[os.path.basename(path)], "%s %s %s" % (name, what, path))
            if what.startswith("default") and name in ("A4.TIM", "A8.TIM", "A16.TIM", "PLAIN.PAK"):
                expect(read(new) == files[name], name + ": ImageMagick's unchanged BMPs do not give the same file")
            print("ok: %s, %s" % (name, what))


def too_large(run):
    """A packed picture whose new pixels pack badly makes the file larger
    than timconv reads: refused, nothing written."""
    print("== a new file over 458,752 bytes")
    big = tim_indexed(9, CLUT256, 320, 480, bytes(307200))             # 640 x 480, plain
    flat = run.pack(tim_indexed(9, CLUT256, 320, 300, bytes(192000)))  # 640 x 300, packed: small
    game = os.path.join(run.folder("games"), "BIG.PAK")
    with open(game, "wb") as f:
        f.write(archive([big, flat]))
    noise = Image.frombytes("P", (640, 300), random.Random(5).randbytes(640 * 300))
    noise.putpalette([(k * 3) & 255 for k in range(768)])
    target = os.path.join(run.folder("large"), "BIG01.BMP")
    noise.save(target)
    out = run.folder("large-out")
    process = subprocess.run([run.timpack, "--take-palette", "-o", out, game, target], capture_output=True, text=True)
    lines = process.stdout.splitlines()
    expect(process.returncode == 1, "BIG.PAK: status %d" % process.returncode)
    expect(len(lines) == 3 and lines[2].startswith("skipped: %s: the new file would be " % game)
           and lines[2].endswith("bytes, over the 458752 that timconv reads: nothing was written"),
           "BIG.PAK: lines %r" % lines)
    expect(os.listdir(out) == [], "BIG.PAK: files written: %r" % os.listdir(out))
    print("ok: BIG.PAK")


def every_picture_of_a_sample(run):
    """Every BMP file timconv writes for the sample archive, its composite
    group's picture included, put back as it is: the archive comes back byte
    for byte, and the group's picture is passed over with a note."""
    print("== every picture of samples/ROOM.PAK, by a pattern")
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "ROOM.PAK")
    game = os.path.join(run.folder("games"), "ROOM.PAK")
    shutil.copyfile(sample, game)
    bmps = run.take_out(game, "s-out")
    expect(len(bmps) == 4, "ROOM.PAK: BMP files %r" % sorted(bmps))
    out = run.folder("s-back")
    pattern = os.path.join(os.path.dirname(next(iter(bmps.values()))), "*.BMP")
    process = subprocess.run([run.timpack, "-o", out, game, pattern], capture_output=True, text=True)
    expect(process.returncode == 0, "ROOM.PAK: status %d: %s %s" % (process.returncode, process.stdout, process.stderr))
    expect("ROOM02.BMP is the composite group's picture as timconv wrote it: passed over" in process.stderr,
           "ROOM.PAK: no note on the group: %r" % process.stderr)
    new = os.path.join(out, "ROOM.PAK")
    expect(os.path.exists(new) and read(new) == read(sample), "ROOM.PAK: the new file differs from the sample")
    # The group's picture alone: passed over, and the file as it was.
    os.remove(new)
    process = subprocess.run([run.timpack, "-o", out, game, bmps["ROOM02.BMP"]], capture_output=True, text=True)
    expect(process.returncode == 0 and os.path.exists(new) and read(new) == read(sample),
           "ROOM.PAK, ROOM02.BMP alone: status %d: %s %s" % (process.returncode, process.stdout, process.stderr))
    print("ok: ROOM.PAK")


def colour_rows(run):
    """timconv --palettes writes a BMP for each colour row of a picture
    (NAME_P1.BMP, ...) and timpack takes each back into its row: unchanged
    files give the game file back byte for byte (also a row's file saved
    again as 24-bit); a colour changed in row 2's file changes that row's
    word alone; a pixel changed in row 1's file is refused, the pixel named."""
    print("== colour rows (--palettes)")
    cases = [  # game file, its bytes, the picture's stem, the TIM image it holds (None: packed), colours
        ("ROWS.TIM", T4ROWS, "ROWS", T4ROWS, 16),
        ("WIDE.PAK", archive([T4, run.pack(T8WIDE)]), "WIDE01", None, 256),
    ]
    for name, data, stem, tim, colours in cases:
        game = os.path.join(run.folder("games"), name)
        with open(game, "wb") as f:
            f.write(data)
        out = run.folder("r-out-" + name)
        process = subprocess.run([run.timconv, "--palettes", "-o", out, game], capture_output=True)
        expect(process.returncode == 0, name + ": timconv --palettes: status %d" % process.returncode)
        bmps = {n: os.path.join(out, n) for n in os.listdir(out)}
        rows = [stem + ".BMP", stem + "_P1.BMP", stem + "_P2.BMP"]
        expect(all(r in bmps for r in rows) and stem + "_P3.BMP" not in bmps, name + ": BMP files %r" % sorted(bmps))
        if not all(r in bmps for r in rows):
            continue
        plain = run.take_out(game, "r-plain-" + name)
        expect(read(plain[stem + ".BMP"]) == read(bmps[stem + ".BMP"]), name + ": row 0's BMP differs from timconv's")
        expect(not any("_P" in n for n in plain), name + ": row files without --palettes: %r" % sorted(plain))

        new = run.put_back(game, sorted(bmps.values()), "r-back-" + name)
        expect(new is not None and read(new) == data, name + ": unchanged row files do not give the file back")
        rgb = os.path.join(run.folder("r-rgb-" + name), stem + "_P2.BMP")
        Image.open(bmps[stem + "_P2.BMP"]).convert("RGB").save(rgb, format="BMP")
        new = run.put_back(game, [rgb], "r-rgb-back-" + name)
        expect(new is not None and read(new) == data, name + ": row 2 saved as 24-bit does not give the file back")

        # A colour of row 2 changed: entry 5 becomes red 31, green 16, blue 2.
        edited = bytearray(read(bmps[stem + "_P2.BMP"]))
        edited[54 + 4 * 5:54 + 4 * 5 + 3] = bytes([16, 128, 248])
        path = os.path.join(run.folder("r-colour-" + name), stem + "_P2.BMP")
        with open(path, "wb") as f:
            f.write(edited)
        new = run.put_back(game, [path], "r-colour-back-" + name)
        expect(new is not None, name + ": the changed colour of row 2 is refused")
        if new is None:
            continue
        word = 31 | 16 << 5 | 2 << 10
        if tim is not None:
            at = 20 + 2 * (2 * colours + 5)
            wanted = data[:at] + struct.pack("<H", word) + data[at + 2:]
            expect(read(new) == wanted, name + ": more than row 2's colour 5 changed")
        again = {}
        folder = run.folder("r-again-" + name)
        subprocess.run([run.timconv, "--palettes", "-o", folder, new], capture_output=True)
        again = {n: read(os.path.join(folder, n)) for n in os.listdir(folder)}
        for other in sorted(bmps):
            if other != stem + "_P2.BMP":
                expect(again.get(other) == read(bmps[other]), name + ": %s changed with row 2's colour" % other)
        expect(again.get(stem + "_P2.BMP") == bytes(edited), name + ": row 2's BMP does not show the new colour")
        if tim is not None:
            # With a pixel edited in row 0's file as well: both go in, in
            # either order of the files.
            picture = bytearray(read(bmps[stem + ".BMP"]))
            picture[struct.unpack_from("<I", picture, 10)[0]] ^= 0x10  # the bottom row's first pixel: 9 to 8
            row0 = os.path.join(run.folder("r-colour-" + name), stem + ".BMP")
            with open(row0, "wb") as f:
                f.write(picture)
            pixel_at = tim_parts(tim)["pixels"] + 4
            both = bytearray(wanted)
            both[pixel_at] = (both[pixel_at] & 0xF0) | 8
            for order in ([row0, path], [path, row0]):
                new = run.put_back(game, order, "r-both-back-" + name)
                expect(new is not None and read(new) == bytes(both),
                       name + ": a pixel of row 0 and a colour of row 2 (%s first)" % os.path.basename(order[0]))

        # A pixel changed in row 1's file: refused, the pixel named.
        edited = bytearray(read(bmps[stem + "_P1.BMP"]))
        first = struct.unpack_from("<I", edited, 10)[0]
        edited[first] ^= 0x10 if colours == 16 else 0x01  # the bottom row's first pixel
        path = os.path.join(run.folder("r-pixel-" + name), stem + "_P1.BMP")
        with open(path, "wb") as f:
            f.write(edited)
        out = run.folder("r-pixel-back-" + name)
        process = subprocess.run([run.timpack, "-o", out, game, path], capture_output=True, text=True)
        height = 2
        expect(process.returncode == 1 and "skipped: %s: pixel (0, %d) has colour index" % (path, height - 1)
               in process.stdout and "pixels are edited in %s.BMP" % stem in process.stdout
               and not os.listdir(out),
               name + ": a pixel changed in row 1's file: status %d, %r" % (process.returncode, process.stdout))
    print("ok: colour rows")


def blocks_of(pak):
    """The blocks of an archive, by its offset table."""
    count = struct.unpack_from("<H", pak, 0)[0] // 4
    starts = [struct.unpack_from("<I", pak, 4 * k)[0] & 0xFFFFFF for k in range(count)] + [len(pak)]
    return [pak[starts[k]:starts[k + 1]] for k in range(count)]


def group_layers(run):
    """timconv --layers writes a composite group's base and sprite sheet as
    BMP files of their own (ROOM02_BASE.BMP, ROOM02_SPRITES.BMP); timpack
    takes them back: unchanged, the sample comes back byte for byte; a pixel
    edited in one changes that layer's block alone, and converting again
    shows the edit in the flattened picture."""
    print("== a composite group's layers (--layers)")
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "ROOM.PAK")
    game = os.path.join(run.folder("games"), "ROOM.PAK")
    shutil.copyfile(sample, game)
    data = read(game)

    def layers_of(path, folder):
        out = run.folder(folder)
        process = subprocess.run([run.timconv, "--layers", "-o", out, path], capture_output=True)
        expect(process.returncode == 0, "timconv --layers %s: status %d" % (path, process.returncode))
        return {n: os.path.join(out, n) for n in sorted(os.listdir(out))}

    bmps = layers_of(game, "l-out")
    expect(sorted(bmps) == ["ROOM00.BMP", "ROOM01.BMP", "ROOM02.BMP", "ROOM02_BASE.BMP", "ROOM02_SPRITES.BMP",
                            "ROOM03.BMP"], "ROOM.PAK --layers: BMP files %r" % sorted(bmps))
    if "ROOM02_BASE.BMP" not in bmps:
        return
    for name in ("ROOM02_BASE.BMP", "ROOM02_SPRITES.BMP"):
        image = Image.open(bmps[name])
        expect(image.mode == "P", name + ": not palettised")
    new = run.put_back(game, list(bmps.values()), "l-back")
    expect(new is not None and read(new) == data, "ROOM.PAK: unchanged BMP files with the layers: not byte for byte")
    new = run.put_back(game, [bmps["ROOM02_BASE.BMP"], bmps["ROOM02_SPRITES.BMP"]], "l-back-layers")
    expect(new is not None and read(new) == data, "ROOM.PAK: the unchanged layers alone: not byte for byte")

    for name, entry in (("ROOM02_BASE.BMP", 3), ("ROOM02_SPRITES.BMP", 4)):
        image = Image.open(bmps[name]).copy()
        palette, pixels = image.getpalette(), image.load()
        x, y = 2, 3
        old = pixels[x, y]
        new_index = next(i for i in range(256) if palette[3 * i:3 * i + 3] != palette[3 * old:3 * old + 3])
        pixels[x, y] = new_index
        edited = os.path.join(run.folder("l-edit-" + name), name)
        image.save(edited, format="BMP")
        new = run.put_back(game, [edited], "l-edit-back-" + name)
        expect(new is not None, name + ": an edited layer is refused")
        if new is None:
            continue
        before, after = blocks_of(data), blocks_of(read(new))
        changed = [k for k in range(len(before)) if k >= len(after) or before[k] != after[k]]
        expect(changed == [entry], name + ": blocks changed %r, expected [%d]" % (changed, entry))
        again = layers_of(new, "l-again-" + name)
        shown = Image.open(again[name]).convert("RGB").getpixel((x, y))
        expect(shown == tuple(palette[3 * new_index:3 * new_index + 3]), name + ": the edit is not in the layer")
        for other in bmps:
            if other not in (name, "ROOM02.BMP"):
                expect(read(again[other]) == read(bmps[other]), name + ": %s changed" % other)
        if entry == 3:
            was = Image.open(bmps["ROOM02.BMP"]).convert("RGB")
            now = Image.open(again["ROOM02.BMP"]).convert("RGB")
            differ = [(i, j) for i in range(was.width) for j in range(was.height)
                      if was.getpixel((i, j)) != now.getpixel((i, j))]
            expect(differ == [(x, y)] and now.getpixel((x, y)) == shown,
                   "ROOM02.BMP: after the base's edit, pixels %r differ" % differ)
    # A colour that the layer's colours lack, and --take-palette: refused,
    # the layer's colours being the group's.
    image = Image.open(bmps["ROOM02_BASE.BMP"]).convert("RGB")
    palette = Image.open(bmps["ROOM02_BASE.BMP"]).getpalette()[:3 * 256]
    shown = {tuple(palette[3 * i:3 * i + 3]) for i in range(256)}
    lacking = next((r, g, 8) for r in range(0, 256, 8) for g in range(0, 256, 8) if (r, g, 8) not in shown)
    image.putpixel((1, 1), lacking)
    edited = os.path.join(run.folder("l-lacking"), "ROOM02_BASE.BMP")
    image.save(edited, format="BMP")
    for options, says in (((), "not in the first colour row of ROOM02_BASE.BMP"),
                          (("--take-palette",), "--take-palette does not apply to ROOM02_BASE.BMP")):
        out = run.folder("l-lacking-back" + "".join(options))
        process = subprocess.run([run.timpack] + list(options) + ["-o", out, game, edited], capture_output=True,
                                 text=True)
        expect(process.returncode == 1 and says in process.stdout and
               "a layer keeps the colours the group draws it with" in process.stdout and not os.listdir(out),
               "ROOM02_BASE.BMP %r: status %d, %r" % (options, process.returncode, process.stdout))
    print("ok: a composite group's layers")


def main():
    timconv, timpack, pack_file = (os.path.abspath(p) for p in sys.argv[1:4])
    root = tempfile.mkdtemp(prefix="timpack-round-")
    try:
        run = Run(root, timconv, timpack, pack_file)
        files = files_of(run)
        unchanged(run, files)
        edited(run, files)
        magick(run, files)
        too_large(run)
        every_picture_of_a_sample(run)
        colour_rows(run)
        group_layers(run)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("timpack round trips: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
