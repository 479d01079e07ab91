#!/usr/bin/env python3
"""PNG files both ways: timconv -f png read back with Pillow, and the PNG
files given back to timpack as timconv wrote them, as Pillow and
ImageMagick save them again, and edited.

What a PNG of timconv shows, checked for every picture kind (4-bit, 8-bit,
16-bit, a composite group; alone, in an archive, packed):
- a 4-bit or 8-bit picture is a palettised PNG of that bit depth whose
  palette is its row's colours (channel x 8) and whose tRNS chunk gives
  each entry's alpha; a 16-bit or composite picture is 8-bit RGBA;
- alpha 0 (and colour 0, 0, 0) for the word 0x0000, 254 for a word with
  bit 15 set, 255 for any other.
What comes back: every pixel's colour and alpha as the word they stand
for (alpha 0: 0x0000; 255: bit 15 clear, black as 0x8000; between: bit
15 set), an unchanged PNG giving back the file byte for byte.

Usage: png_round_trip.py TIMCONV TIMPACK PACK_FILE
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import archive, archive_blocks, tim16, tim_indexed  # noqa: E402
from tools_at_hand import IMAGEMAGICK, skip_or_fail  # noqa: E402

try:
    from PIL import Image
except ImportError:
    skip_or_fail("Pillow is not installed (Debian: python3-pil)")

CONVERT = IMAGEMAGICK

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


# --- Pictures ------------------------------------------------------------------

# Transparent black, opaque black (0x8000), colours with and without bit 15.
CLUT16 = [0x0000, 0x8000, 0x801F, 0x03E0, 0xFC00, 0x7FFF, 0x0421, 0x8842] + \
    [(k * 1057) & 0x7FFF | (0x8000 if k % 3 == 0 else 0) for k in range(8, 15)] + [0x0000]
CLUT256 = [0x0000, 0x8000] + [(k * 389) & 0x7FFF | (0x8000 if k % 5 == 0 else 0) for k in range(2, 256)]
T4 = tim_indexed(8, CLUT16, 5, 3, [(k * 37 + 11) & 255 for k in range(10 * 3)])   # 20 x 3
T8 = tim_indexed(9, CLUT256, 7, 5, [(k * 91 + 3) & 255 for k in range(14 * 5)])   # 14 x 5
WORDS = [(k * 4099 + 7) & 0xFFFF for k in range(7 * 4)]
WORDS[0:4] = [0x0000, 0x8000, 0x7FFF, 0xFFFF]
T16 = tim16(7, 4, WORDS)
# Grey colours only, with and without bit 15: for grey and grey-alpha PNGs.
GREY_WORDS = [0x0000, 0x8000] + [(g | g << 5 | g << 10) | (0x8000 if k % 2 else 0)
                                 for k, g in enumerate(range(1, 31, 2))] + [0x7FFF]
TGREY = tim16(6, 3, GREY_WORDS[:18])


def alpha_of(word):
    return 0 if word == 0 else 254 if word & 0x8000 else 255


def rgba_of(word):
    return ((word & 31) * 8, (word >> 5 & 31) * 8, (word >> 10 & 31) * 8, alpha_of(word))


def five(value):
    return min(31, (value + 4) // 8)


def word_of(rgba):
    """The colour word that a pixel's colour and alpha stand for."""
    colour = five(rgba[0]) | five(rgba[1]) << 5 | five(rgba[2]) << 10
    if rgba[3] == 0:
        return 0
    if rgba[3] == 255 and colour != 0:
        return colour
    return colour | 0x8000


def tim_words(tim):
    """(clut words, pixel words of a 16-bit image or pixel indices)."""
    flags = struct.unpack_from("<I", tim, 4)[0]
    if flags == 2:
        width, height = struct.unpack_from("<HH", tim, 16)
        return [], list(struct.unpack_from("<%dH" % (width * height), tim, 20))
    clut_length = struct.unpack_from("<I", tim, 8)[0]
    clut_width, rows = struct.unpack_from("<HH", tim, 16)
    clut = list(struct.unpack_from("<%dH" % (clut_width * rows), tim, 20))
    image = 8 + clut_length
    width, height = struct.unpack_from("<HH", tim, image + 8)
    data = tim[image + 12:image + 12 + 2 * width * height]
    if flags == 8:
        return clut, [b >> (4 * half) & 15 for b in data for half in (0, 1)]
    return clut, list(data)


def shown_words(tim):
    """Each pixel's colour word, through the first row for an indexed one."""
    clut, pixels = tim_words(tim)
    return pixels if not clut else [clut[p] for p in pixels]


def png_header(path):
    with open(path, "rb") as f:
        data = f.read(64)
    width, height, depth, colour_type = struct.unpack_from(">IIBB", data, 16)
    return width, height, depth, colour_type


# --- Programs ------------------------------------------------------------------

ROOT = tempfile.mkdtemp(prefix="png-round-trip-")
TIMCONV, TIMPACK, PACK_FILE = sys.argv[1:4]
counter = [0]


def folder(name):
    path = os.path.join(ROOT, name)
    os.makedirs(path, exist_ok=True)
    return path


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def pack(data):
    counter[0] += 1
    source = write(os.path.join(ROOT, "pack%d.in" % counter[0]), data)
    target = os.path.join(ROOT, "pack%d.out" % counter[0])
    subprocess.run([PACK_FILE, source, target], check=True, stdout=subprocess.DEVNULL)
    return read(target)


def take_out(game, into, options=("-f", "png")):
    out = folder(into)
    process = subprocess.run([TIMCONV] + list(options) + ["-o", out, game], capture_output=True)
    expect(process.returncode == 0, "timconv %s: status %d, %r" % (game, process.returncode, process.stderr))
    return {n: os.path.join(out, n) for n in sorted(os.listdir(out))}


def put_back(game, files, into, status=0):
    out = folder(into)
    process = subprocess.run([TIMPACK, "-o", out, game] + files, capture_output=True, text=True)
    expect(process.returncode == status, "timpack %s %r: status %d, expected %d: %s %s" % (
        game, files, process.returncode, status, process.stdout, process.stderr))
    path = os.path.join(out, os.path.basename(game))
    return process, (path if os.path.exists(path) else None)


# --- timconv -f png, read back -----------------------------------------------


def check_png(path, tim, what):
    """The PNG at `path` shows the TIM image `tim` as the rules say."""
    clut, pixels = tim_words(tim)
    flags = struct.unpack_from("<I", tim, 4)[0]
    image = Image.open(path)
    width, height, depth, colour_type = png_header(path)
    expect(image.size == (width, height), "%s: size" % what)
    if flags in (8, 9):
        colours = 16 if flags == 8 else 256
        expect(image.mode == "P" and colour_type == 3 and depth == (4 if flags == 8 else 8),
               "%s: mode %s, colour type %d, depth %d" % (what, image.mode, colour_type, depth))
        palette = image.getpalette()[:3 * colours]
        expected = [c for w in clut[:colours] for c in rgba_of(w)[:3]]
        expect(palette == expected, "%s: palette %r, expected %r" % (what, palette[:12], expected[:12]))
        transparency = image.info.get("transparency", b"")
        alphas = list(transparency) + [255] * (colours - len(transparency)) \
            if isinstance(transparency, bytes) else None
        expect(alphas == [alpha_of(w) for w in clut[:colours]], "%s: tRNS %r" % (what, transparency))
        expect(list(image.getdata()) == pixels, "%s: indices" % what)
        rgba = list(image.convert("RGBA").getdata())
        expect(rgba == [rgba_of(clut[p]) for p in pixels], "%s: colours through the palette" % what)
    else:
        expect(image.mode == "RGBA" and colour_type == 6 and depth == 8,
               "%s: mode %s, colour type %d, depth %d" % (what, image.mode, colour_type, depth))
        got = list(image.getdata())
        expect(got == [rgba_of(w) for w in pixels], "%s: pixels %r, expected %r" % (
            what, got[:4], [rgba_of(w) for w in pixels][:4]))


def write_checks():
    games = {"A4.TIM": T4, "A8.TIM": T8, "A16.TIM": T16}
    for name, tim in games.items():
        path = write(os.path.join(folder("games"), name), tim)
        out = take_out(path, "png-" + name)
        expect(list(out) == [name.replace(".TIM", ".PNG")], "%s: names %r" % (name, list(out)))
        if out:
            check_png(list(out.values())[0], tim, name)
    # An archive: a 4-bit picture, a packed 16-bit one, an 8-bit one.
    path = write(os.path.join(folder("games"), "ARC.PAK"), archive([T4, pack(T16), T8]))
    out = take_out(path, "png-arc")
    expect(list(out) == ["ARC00.PNG", "ARC01.PNG", "ARC02.PNG"], "archive: names %r" % list(out))
    for name, tim in zip(["ARC00.PNG", "ARC01.PNG", "ARC02.PNG"], [T4, T16, T8]):
        if name in out:
            check_png(out[name], tim, "archive " + name)
    # BMP stays the default, and shows what the PNG shows without alpha.
    bmps = take_out(path, "bmp-arc", options=())
    expect(list(bmps) == ["ARC00.BMP", "ARC01.BMP", "ARC02.BMP"], "archive: BMP names %r" % list(bmps))
    # The samples' composite group: RGBA, the BMP's colours, alpha by the rule.
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "ROOM.PAK")
    pngs, bmps = take_out(sample, "png-room"), take_out(sample, "bmp-room", options=())
    if "ROOM02.PNG" in pngs and "ROOM02.BMP" in bmps:
        image = Image.open(pngs["ROOM02.PNG"])
        expect(image.mode == "RGBA", "composite: mode %s" % image.mode)
        pixels = list(image.getdata())
        expect([p[:3] for p in pixels] == list(Image.open(bmps["ROOM02.BMP"]).convert("RGB").getdata()),
               "composite: colours as in the BMP")
        expect(all(p[3] in (0, 254, 255) and (p[3] != 0 or p[:3] == (0, 0, 0)) for p in pixels),
               "composite: alpha 0, 254 or 255, transparent pixels black")


# --- timpack takes them back -------------------------------------------------


def unchanged_checks():
    """Unchanged PNGs give back the file byte for byte."""
    for name, data in [("U4.TIM", T4), ("U8.TIM", T8), ("U16.TIM", T16),
                       ("UP.TIM", pack(T16)), ("UARC.PAK", archive([T4, pack(T16), T8]))]:
        path = write(os.path.join(folder("games"), name), data)
        out = take_out(path, "u-" + name)
        _, rebuilt = put_back(path, list(out.values()), "u-back-" + name)
        expect(rebuilt is not None and read(rebuilt) == data, "%s: unchanged PNGs give back the file" % name)


def saved_again(path, how, into):
    """The PNG at `path` saved again by Pillow or ImageMagick, or None."""
    target = os.path.join(folder(into), os.path.basename(path))
    image = Image.open(path)
    if how == "pillow P":
        image.save(target)
    elif how == "pillow RGBA":
        image.convert("RGBA").save(target)
    elif how == "pillow LA":
        image.convert("RGBA").convert("LA").save(target)
    elif how == "pillow 16-bit grey":
        grey = image.convert("L")
        wide = Image.new("I;16", grey.size)
        wide.putdata([v * 257 for v in grey.getdata()])
        wide.save(target)
    else:
        if CONVERT is None:
            return None
        subprocess.run([CONVERT, path] + how.split()[:-1] + [how.split()[-1] + ":" + target], check=True)
    return target


def saved_checks():
    """PNGs that others saved are taken; the new picture shows what
    Pillow reads in them (colour and alpha as their word)."""
    saves = ["pillow P", "pillow RGBA", "PNG8", "PNG24", "PNG32", "PNG48", "PNG64", "-interlace PNG PNG32",
             "-interlace PNG PNG8"]
    cases = [("S4.TIM", T4), ("S8.TIM", T8), ("S16.TIM", T16)]
    for name, tim in cases:
        path = write(os.path.join(folder("games"), name), tim)
        png = list(take_out(path, "s-" + name).values())[0]
        for k, how in enumerate(saves):
            if how.startswith("pillow P") and struct.unpack_from("<I", tim, 4)[0] == 2:
                continue
            given = saved_again(png, how, "s-%s-%d" % (name, k))
            if given is None:
                continue
            shown = [word_of(p) for p in Image.open(given).convert("RGBA").getdata()]
            # A save that drops alpha (PNG24, PNG48) or keeps only a bit of
            # it (PNG8) may show words the row lacks: refused, nothing written.
            clut = tim_words(tim)[0]
            taken = not clut or set(shown) <= set(clut[:16 if len(clut) == 16 else 256])
            process, rebuilt = put_back(path, [given], "s-back-%s-%d" % (name, k), status=0 if taken else 1)
            if not taken:
                expect(rebuilt is None and "not in the first colour row of %s" % os.path.basename(given)
                       in process.stdout, "%s saved by %s: refused, nothing written: %r" % (name, how, process.stdout))
            if rebuilt is None:
                continue
            new = read(rebuilt)
            expect(shown_words(new) == shown, "%s saved by %s: words %r, expected %r" % (
                name, how, shown_words(new)[:6], shown[:6]))
            if how in ("pillow P", "pillow RGBA", "PNG32", "PNG64", "-interlace PNG PNG32"):
                expect(new == tim, "%s saved by %s (alpha kept): the file comes back byte for byte" % (name, how))
    # Grey files: grey with alpha, and 16-bit grey without it.
    path = write(os.path.join(folder("games"), "GREY.TIM"), TGREY)
    png = list(take_out(path, "s-grey").values())[0]
    for how in ["pillow LA", "pillow 16-bit grey"] + (["PNG48"] if CONVERT else []):
        given = saved_again(png, how, "s-grey-" + how.replace(" ", "-"))
        shown = [word_of(p) for p in Image.open(given).convert("RGBA").getdata()]
        if how == "pillow 16-bit grey":
            shown = [word_of((v >> 8, v >> 8, v >> 8, 255)) for v in Image.open(given).getdata()]
        _, rebuilt = put_back(path, [given], "s-grey-back-" + how.replace(" ", "-"))
        if rebuilt is not None:
            expect(shown_words(read(rebuilt)) == shown, "grey saved by %s: words %r, expected %r" % (
                how, shown_words(read(rebuilt))[:6], shown[:6]))
            if how == "pillow LA":
                expect(read(rebuilt) == TGREY, "grey with alpha: the file comes back byte for byte")


def edited_checks():
    """Edited alpha: transparent, opaque black, between; an indexed
    picture finds the entry of that word, or refuses a word its row lacks."""
    path = write(os.path.join(folder("games"), "E16.TIM"), T16)
    png = list(take_out(path, "e16").values())[0]
    image = Image.open(png).convert("RGBA")
    edits = {(4, 0): (200, 40, 80, 0), (5, 0): (0, 0, 0, 255), (6, 0): (0, 0, 0, 128),
             (0, 1): (248, 248, 248, 1), (1, 1): (248, 0, 0, 255), (2, 1): (8, 16, 24, 254)}
    for xy, rgba in edits.items():
        image.putpixel(xy, rgba)
    given = os.path.join(folder("e16-edited"), "E16.PNG")
    image.save(given)
    _, rebuilt = put_back(path, [given], "e16-back")
    if rebuilt is not None:
        words = shown_words(read(rebuilt))
        expected = list(WORDS)
        for (x, y), rgba in edits.items():
            expected[y * 7 + x] = word_of(rgba)
        expect(words == expected, "16-bit edited: words %r, expected %r" % (words[:14], expected[:14]))
        expect([words[4], words[5], words[6], words[7], words[8]] == [0x0000, 0x8000, 0x8000, 0xFFFF, 0x001F],
               "16-bit edited: 0x0000, 0x8000, 0x8000, 0xFFFF, 0x001F: %r" % words[4:9])
    # 4-bit: pixels moved to the entries of their word.
    path = write(os.path.join(folder("games"), "E4.TIM"), T4)
    png = list(take_out(path, "e4").values())[0]
    image = Image.open(png).convert("RGBA")
    moves = {(0, 0): ((0, 0, 0, 0), 0), (1, 0): ((0, 0, 0, 255), 1), (2, 0): ((248, 0, 0, 200), 2),
             (3, 0): ((0, 248, 0, 255), 3), (4, 0): ((0, 0, 0, 254), 1)}
    for xy, (rgba, _) in moves.items():
        image.putpixel(xy, rgba)
    given = os.path.join(folder("e4-edited"), "E4.PNG")
    image.save(given)
    _, rebuilt = put_back(path, [given], "e4-back")
    if rebuilt is not None:
        clut, indices = tim_words(read(rebuilt))
        expected = tim_words(T4)[1]
        for (x, y), (_, index) in moves.items():
            expected[y * 20 + x] = index
        expect(clut == CLUT16 and indices == expected, "4-bit edited: indices %r, expected %r" % (
            indices[:8], expected[:8]))
    # Red opaque is not in the row (only red with bit 15 is): refused.
    image.putpixel((5, 0), (248, 0, 0, 255))
    refused = os.path.join(folder("e4-refused"), "E4.PNG")
    image.save(refused)
    process, rebuilt = put_back(path, [refused], "e4-refused-back", status=1)
    expect(rebuilt is None, "4-bit with a word the row lacks: nothing written")
    expect("red 248, green 0, blue 0, alpha 255 at (5, 0)" in process.stdout,
           "4-bit refused: the reason names the pixel: %r" % process.stdout)
    # Mixed in one run with a BMP: NAME.BMP and NAME.PNG both name the picture.
    path = write(os.path.join(folder("games"), "MIX.PAK"), archive([T4, T8]))
    pngs = take_out(path, "mix-png")
    bmps = take_out(path, "mix-bmp", options=())
    _, rebuilt = put_back(path, [pngs["MIX00.PNG"], bmps["MIX01.BMP"]], "mix-back")
    expect(rebuilt is not None and read(rebuilt) == archive([T4, T8]), "a PNG and a BMP in one run")


def damaged_checks():
    """A damaged PNG is refused with its reason, and nothing is written."""
    path = write(os.path.join(folder("games"), "D4.TIM"), T4)
    good = read(list(take_out(path, "d4").values())[0])
    bad_crc = bytearray(good)
    bad_crc[29] ^= 1  # IHDR's CRC
    huge = bytearray(good)
    huge[16:24] = struct.pack(">II", 60000, 60000)
    huge[29:33] = struct.pack(">I", zlib.crc32(bytes(huge[12:29])))
    for what, data, reason in [("cut short", good[:len(good) // 2], "damaged PNG file"),
                               ("bad CRC", bytes(bad_crc), "CRC"),
                               ("huge declared size", bytes(huge), "larger than any picture timconv writes")]:
        given = write(os.path.join(folder("d4-" + what.replace(" ", "-")), "D4.PNG"), data)
        process, rebuilt = put_back(path, [given], "d4-back-" + what.replace(" ", "-"), status=1)
        expect(rebuilt is None, "damaged PNG (%s): nothing written" % what)
        expect(reason in process.stdout, "damaged PNG (%s): the reason: %r" % (what, process.stdout))


write_checks()
damaged_checks()
unchanged_checks()
saved_checks()
edited_checks()
if failures:
    print("png round trips: %d failed" % len(failures))
    sys.exit(1)
shutil.rmtree(ROOT)
print("png round trips: all passed")
