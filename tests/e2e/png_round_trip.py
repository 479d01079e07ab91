#!/usr/bin/env python3
"""PNG files both ways: timconv -f png read back with Pillow and with
ImageMagick, and the PNG files given back to timpack as timconv wrote them,
as Pillow and ImageMagick save them again (also as a 32-bit BMP with an
alpha mask, ImageMagick's BMP:), and edited; with --palettes and --layers
the colour rows' and layers' PNG files too, out and back byte for byte, an
edited row and an edited layer.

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
from tim_images import archive, archive_blocks, tim16, tim_indexed, tim_indexed_rows  # noqa: E402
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


# Several colour rows, each with transparent and STP words: a 4-bit picture
# of three rows (the pixels of T4) and an 8-bit one of two (those of T8).
ROWS4 = [CLUT16, [(w ^ 0x5AB5) & 0xFFFF for w in CLUT16], [0x0000] + [(k * 2113 + 9) & 0xFFFF for k in range(1, 16)]]
ROWS8 = [CLUT256, [(w * 3 + 1) & 0xFFFF for w in CLUT256]]
PIXELS4 = [(k * 37 + 11) & 255 for k in range(10 * 3)]
PIXELS8 = [(k * 91 + 3) & 255 for k in range(14 * 5)]
TROWS4 = tim_indexed_rows(8, ROWS4, 5, 3, PIXELS4)
TROWS8 = tim_indexed_rows(9, ROWS8, 7, 5, PIXELS8)


def row_picture(flags, row):
    """The picture of T4's (flags 8) or T8's pixels in the colours of `row`:
    what the file of that colour row must show."""
    return tim_indexed(8, row, 5, 3, PIXELS4) if flags == 8 else tim_indexed(9, row, 7, 5, PIXELS8)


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


def magick_reads(path):
    """What ImageMagick reads in a PNG: (width, height, colour type, bit
    depth, palette entries or None, whether it found a tRNS chunk, every
    pixel's red, green, blue, alpha), or None without ImageMagick."""
    if CONVERT is None:
        return None
    info = subprocess.run([CONVERT, path, "-format",
                           "%w %h %[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig] "
                           "[%[png:PLTE.number_colors]] [%[png:tRNS]]", "info:"],
                          capture_output=True, text=True, check=True).stdout.split()
    raw = subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    entries = info[4].strip("[]")
    return (int(info[0]), int(info[1]), int(info[2]), int(info[3]), int(entries) if entries else None,
            "found" in " ".join(info[5:]), [tuple(raw[k:k + 4]) for k in range(0, len(raw), 4)])


def check_magick(path, tim, what):
    """ImageMagick reads the PNG at `path` as the rules say of `tim`: its
    kind, size, palette size and tRNS, every pixel's colour and alpha."""
    read = magick_reads(path)
    if read is None:
        return
    width, height, colour_type, depth, entries, trns, rgba = read
    clut, pixels = tim_words(tim)
    flags = struct.unpack_from("<I", tim, 4)[0]
    expected_size = png_header(path)[:2]
    expect((width, height) == expected_size, "%s: ImageMagick reads %d x %d" % (what, width, height))
    if flags in (8, 9):
        colours = 16 if flags == 8 else 256
        row = clut[:colours]
        expect((colour_type, depth, entries) == (3, 4 if flags == 8 else 8, colours),
               "%s: ImageMagick reads colour type %d, depth %d, %r palette entries" % (what, colour_type, depth,
                                                                                      entries))
        expect(trns == any(alpha_of(w) != 255 for w in row), "%s: ImageMagick finds tRNS: %r" % (what, trns))
        expect(rgba == [rgba_of(row[p]) for p in pixels], "%s: ImageMagick's colours and alpha %r, expected %r" % (
            what, rgba[:4], [rgba_of(row[p]) for p in pixels][:4]))
    else:
        expect((colour_type, depth, entries) == (6, 8, None),
               "%s: ImageMagick reads colour type %d, depth %d" % (what, colour_type, depth))
        expect(rgba == [rgba_of(w) for w in pixels], "%s: ImageMagick's pixels %r, expected %r" % (
            what, rgba[:4], [rgba_of(w) for w in pixels][:4]))


def check_png(path, tim, what):
    """The PNG at `path` shows the TIM image `tim` as the rules say, read
    by Pillow and by ImageMagick."""
    check_magick(path, tim, what)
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
        # Pillow gives a tRNS chunk whose one entry below 255 is a 0 as
        # that entry's index.
        transparency = image.info.get("transparency", b"")
        alphas = list(transparency) + [255] * (colours - len(transparency)) \
            if isinstance(transparency, bytes) else [0 if k == transparency else 255 for k in range(colours)]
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


def bmp_header(path):
    """(header size, bits a pixel, compression, alpha mask) of a BMP."""
    data = read(path)
    header, = struct.unpack_from("<I", data, 14)
    bits, compression = struct.unpack_from("<HI", data, 28)
    return header, bits, compression, struct.unpack_from("<I", data, 14 + 52)[0] if header >= 56 else 0


def bmp_alpha_checks():
    """timconv's PNGs saved by ImageMagick as 32-bit BMP files with an
    alpha mask (BMP:, a V5 header): taken by the PNG's alpha rule, so an
    unchanged one gives the file back byte for byte and an edited one
    the words its colours and alpha stand for."""
    if CONVERT is None:
        return
    for name, tim in [("B4.TIM", T4), ("B8.TIM", T8), ("B16.TIM", T16), ("BP.TIM", pack(T16))]:
        path = write(os.path.join(folder("games"), name), tim)
        png = list(take_out(path, "b-" + name).values())[0]
        bmp = os.path.join(folder("b-bmp-" + name), name.replace(".TIM", ".BMP"))
        subprocess.run([CONVERT, png, "BMP:" + bmp], check=True)
        expect(bmp_header(bmp) == (124, 32, 3, 0xFF000000),
               "%s: ImageMagick's BMP: header, bits, compression, alpha mask %r" % (name, bmp_header(bmp)))
        _, rebuilt = put_back(path, [bmp], "b-back-" + name)
        expect(rebuilt is not None and read(rebuilt) == tim,
               "%s: ImageMagick's 32-bit BMP with alpha gives the file back byte for byte" % name)
    # Edited: transparent, opaque black, alpha between, through the BMP.
    path = os.path.join(folder("games"), "B16.TIM")
    image = Image.open(list(take_out(path, "b16-edit").values())[0]).convert("RGBA")
    edits = {(4, 0): (200, 40, 80, 0), (5, 0): (0, 0, 0, 255), (6, 0): (248, 0, 0, 100), (0, 1): (8, 16, 24, 255)}
    for xy, rgba in edits.items():
        image.putpixel(xy, rgba)
    edited_png = os.path.join(folder("b16-edited"), "B16.PNG")
    image.save(edited_png)
    bmp = os.path.join(folder("b16-edited-bmp"), "B16.BMP")
    subprocess.run([CONVERT, edited_png, "BMP:" + bmp], check=True)
    _, rebuilt = put_back(path, [bmp], "b16-edited-back")
    if rebuilt is not None:
        expected = list(WORDS)
        for (x, y), rgba in edits.items():
            expected[y * 7 + x] = word_of(rgba)
        expect(shown_words(read(rebuilt)) == expected, "16-bit edited through a 32-bit BMP: words %r, expected %r" % (
            shown_words(read(rebuilt))[:14], expected[:14]))


def rows_layers_checks():
    """-f png with --palettes and --layers: every colour row's PNG shows its
    row's colours and alpha; a group's layers are 8-bit palettised PNGs;
    all of them go back byte for byte; an edited row goes into its row by
    the alpha rule, an edited layer into its block."""
    path = write(os.path.join(folder("games"), "ROWS.PAK"), archive([TROWS4, pack(TROWS8), T16]))
    options = ("-f", "png", "--palettes", "--layers")
    out = take_out(path, "rl-rows", options)
    names = ["ROWS00.PNG", "ROWS00_P1.PNG", "ROWS00_P2.PNG", "ROWS01.PNG", "ROWS01_P1.PNG", "ROWS02.PNG"]
    expect(list(out) == names, "rows: names %r" % list(out))
    for name, flags, row in [("ROWS00.PNG", 8, ROWS4[0]), ("ROWS00_P1.PNG", 8, ROWS4[1]),
                             ("ROWS00_P2.PNG", 8, ROWS4[2]), ("ROWS01.PNG", 9, ROWS8[0]),
                             ("ROWS01_P1.PNG", 9, ROWS8[1])]:
        if name in out:
            check_png(out[name], row_picture(flags, row), "rows " + name)
    _, rebuilt = put_back(path, list(out.values()), "rl-rows-back")
    expect(rebuilt is not None and read(rebuilt) == read(path), "rows: every PNG back gives the file byte for byte")
    # An edited row: entry 5 transparent, entry 6 at alpha 100 (bit 15),
    # entry 7 a new opaque colour; the pixels are left alone.
    if "ROWS00_P1.PNG" in out:
        image = Image.open(out["ROWS00_P1.PNG"])
        palette = image.getpalette()[:48]
        alphas = list(image.info["transparency"]) + [255] * 16
        palette[15:18], alphas[5] = [200, 40, 80], 0
        alphas[6] = 100
        palette[21:24], alphas[7] = [8, 16, 24], 255
        image.putpalette(palette)
        given = os.path.join(folder("rl-row-edited"), "ROWS00_P1.PNG")
        image.save(given, transparency=bytes(alphas[:16]))
        _, rebuilt = put_back(path, [given], "rl-row-back")
        if rebuilt is not None:
            row = list(ROWS4[1])
            row[5], row[6], row[7] = 0x0000, row[6] | 0x8000, word_of((8, 16, 24, 255))
            blocks = archive_blocks(read(rebuilt))
            expect(blocks[0] == tim_indexed_rows(8, [ROWS4[0], row, ROWS4[2]], 5, 3, PIXELS4),
                   "rows: the edited row's colours and alpha went into row 1, nothing else")
            expect(blocks[1:] == archive_blocks(read(path))[1:], "rows: the other pictures stay byte for byte")
    # The sample's composite group: its layers as 8-bit palettised PNGs.
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "ROOM.PAK")
    out = take_out(sample, "rl-room", options)
    expect({"ROOM02_BASE.PNG", "ROOM02_SPRITES.PNG"} <= set(out), "layers: names %r" % list(out))
    for name in ("ROOM02_BASE.PNG", "ROOM02_SPRITES.PNG"):
        if name not in out:
            continue
        image = Image.open(out[name])
        expect(image.mode == "P" and png_header(out[name])[2:] == (8, 3) and len(image.getpalette()) == 768,
               "layers: %s is %s, header %r" % (name, image.mode, png_header(out[name])))
        read_back = magick_reads(out[name])
        if read_back is not None:
            expect(read_back[2:5] == (3, 8, 256) and read_back[6] == list(image.convert("RGBA").getdata()),
                   "layers: ImageMagick reads %s as Pillow does: %r" % (name, read_back[:6]))
    _, rebuilt = put_back(sample, list(out.values()), "rl-room-back")
    expect(rebuilt is not None and read(rebuilt) == read(sample), "layers: every PNG back gives the file byte for byte")
    # An edited sprite sheet (indices, in Pillow's P mode) and base (in
    # RGBA, colours and alpha that the base's colours hold).
    if "ROOM02_SPRITES.PNG" in out and "ROOM02_BASE.PNG" in out:
        sprites = Image.open(out["ROOM02_SPRITES.PNG"])
        used = sorted(set(sprites.getdata()))
        pixels = sprites.load()
        for x in range(4, 8):
            for y in range(2, 5):
                pixels[x, y] = used[0] if pixels[x, y] != used[0] else used[-1]
        base = Image.open(out["ROOM02_BASE.PNG"]).convert("RGBA")
        shown = sorted(set(base.getdata()))
        for x in range(10, 14):
            base.putpixel((x, 3), shown[0] if base.getpixel((x, 3)) != shown[0] else shown[-1])
        edited = folder("rl-layers-edited")
        sprites.save(os.path.join(edited, "ROOM02_SPRITES.PNG"))
        base.save(os.path.join(edited, "ROOM02_BASE.PNG"))
        given = [os.path.join(edited, n) for n in ("ROOM02_SPRITES.PNG", "ROOM02_BASE.PNG")]
        _, rebuilt = put_back(sample, given, "rl-layers-back")
        if rebuilt is not None:
            old, new = archive_blocks(read(sample)), archive_blocks(read(rebuilt))
            expect([k for k in range(len(old)) if old[k] != new[k]] == [3, 4],
                   "layers: only the base's and the sprite sheet's blocks change")
            again = take_out(rebuilt, "rl-layers-again", options)
            for name in ("ROOM02_SPRITES.PNG", "ROOM02_BASE.PNG"):
                expect(list(Image.open(again[name]).convert("RGBA").getdata()) ==
                       list(Image.open(os.path.join(edited, name)).convert("RGBA").getdata()),
                       "layers: %s comes out again as edited" % name)
            expect(read(again["ROOM02.PNG"]) != read(out["ROOM02.PNG"]), "layers: the composite shows the edit")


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
bmp_alpha_checks()
rows_layers_checks()
if failures:
    print("png round trips: %d failed" % len(failures))
    sys.exit(1)
shutil.rmtree(ROOT)
print("png round trips: all passed")
