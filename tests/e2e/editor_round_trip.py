#!/usr/bin/env python3
"""timpack with BMP files saved by paint programs and image libraries:
timconv takes each picture out, an editor saves the BMP again (as it is,
or with a 2x2 rectangle drawn in by Pillow first), and timpack puts it back.
Colours decide, not the BMP's kind, so every editor's layout must do.

Every case is one editor set-up, one game file and one round:
- unchanged: the editor only saves the BMP again; the new game file is the
  old one byte for byte;
- edited: the rectangle is in a colour the first colour row holds; only
  the rectangle's pixels change, each to its own old index where that
  holds the colour, else to the lowest entry of the colour that is not
  0x0000 (a 16-bit picture's words: to the colour at 5 bits, bit 15 clear,
  black as 0x8000); every colour row, every other byte stays;
- new colour: the rectangle is in a colour the first row lacks; refused
  (status 1, a "skipped:" line that points to --take-palette, nothing
  written), and with --take-palette put back with a warning that names the
  colour entries whose transparency changes and the other colour rows whose
  picture changes, the rectangle showing the colour when timconv takes the
  picture out again.
A dry run of each game file writes nothing.

PNG files (timconv -f png) through GIMP's batch mode: GIMP opens each
picture's PNG and saves it again with file-png-save, as it opened it (a
palettised picture stays palettised, its alpha cut to 0 or 255: for the
pictures whose colour words that keeps) or converted to RGB first (RGBA,
every alpha kept), or as a 32-bit BMP with alpha (its V5 header's alpha
mask). Unchanged, the game file comes back byte for byte; edited (a 2x2
rectangle of a colour word the first row holds, drawn by Pillow with its
alpha: transparent, or with the transparency bit), each pixel takes that
word: a 16-bit picture the word itself, an indexed one its own old index
where that holds the word, else the lowest entry that does.

The pictures (16 x 8): 4-bit in grey, in colour and in two colours, 8-bit
and 16-bit, with transparent black 0x0000, opaque black 0x8000, colours
with bit 15 set, and colours that differ only in bit 15; the indexed ones
with a second colour row unlike the first. An archive holds a packed 4-bit
picture, a block that is no picture and a plain 8-bit picture.

Usage: editor_round_trip.py TIMCONV TIMPACK [PACK_FILE]
(PACK_FILE defaults to tests/pack_file beside TIMCONV in a build folder.)
An editor that is not installed is left out, or is a failure when CI=true.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import archive, archive_blocks, tim16, tim_indexed_rows, tim_parts  # noqa: E402
from tools_at_hand import CI, IMAGEMAGICK, own_gimp_settings, skip_or_fail, which  # noqa: E402

try:
    import PIL
    from PIL import Image
except ImportError:
    # Pillow draws the rectangles and reads every editor's BMP back.
    skip_or_fail("Pillow is not installed (Debian: python3-pil)")


# --- Colours -------------------------------------------------------------------


def colour_of(word):
    """A colour word's red, green and blue at 5 bits."""
    return word & 31, word >> 5 & 31, word >> 10 & 31


def word_of(colour):
    return colour[0] | colour[1] << 5 | colour[2] << 10


def five(value):
    return min(31, (value + 4) // 8)


def rgb_of(colour):
    """A 5-bit colour as timconv writes it: each channel times 8."""
    return tuple(8 * c for c in colour)


def grey(level, stp=0):
    return word_of((level, level, level)) | stp


STP = 0x8000
BLACK, WHITE = (0, 0, 0), (31, 31, 31)

# --- Pictures ------------------------------------------------------------------

# 4-bit, grey: every colour of the first row is a grey, so the BMP has a
# grey palette (GIMP opens it as a greyscale picture). Entries 2 and 3,
# 10 and 11 differ only in bit 15; entry 15 is used by no pixel.
GREY_ROW = [0x0000, 0x8000, grey(4), grey(4, STP), grey(8), grey(12, STP), grey(16), grey(20),
            grey(24, STP), grey(28), 0x7FFF, 0xFFFF, grey(2), grey(6), grey(10), grey(14)]
# 4-bit, colour: red twice (0x001F, 0x801F); entry 15 used by no pixel.
COLOUR_ROW = [0x0000, 0x8000, 0x001F, 0x801F, 0x03E0, 0xFC00, 0x7FFF, 0x0421,
              0x8842, 0x2108, 0x5294, 0x8C63, 0x3DEF, 0x4210, 0x1CE7, 0x7C1F]
# 4-bit, two colours: black twice, white twice; the other entries unused.
TWO_ROW = [0x0000, 0x8000, 0x7FFF, 0xFFFF] + [0x1000 + 0x0421 * k for k in range(12)]
# 8-bit: green twice (0x83E0 before 0x03E0); entry 255 used by no pixel.
ROW256 = [0x0000, 0x8000, 0x001F, 0x801F, 0x83E0, 0x03E0] + \
    [(k * 389 + 0x0C63) & 0x7FFF | (STP if k % 5 == 0 else 0) for k in range(6, 256)]


def second_row(row):
    """A second colour row in which no entry is the first row's."""
    return [(word ^ 0x5AB5) & 0xFFFF for word in row]


def nibbles(indices):
    return bytes(indices[k] | indices[k + 1] << 4 for k in range(0, len(indices), 2))


W, H = 16, 8
GREY4 = tim_indexed_rows(8, [GREY_ROW, second_row(GREY_ROW)], W // 4, H,
                         nibbles([(x * 7 + y * 3) % 15 for y in range(H) for x in range(W)]))
COLOUR4 = tim_indexed_rows(8, [COLOUR_ROW, second_row(COLOUR_ROW)], W // 4, H,
                           nibbles([(x * 5 + y * 11) % 15 for y in range(H) for x in range(W)]))
TWO4 = tim_indexed_rows(8, [TWO_ROW, second_row(TWO_ROW)], W // 4, H,
                        nibbles([(x + 2 * y) % 4 if (x ^ y) & 4 else (x * y) % 4 for y in range(H) for x in range(W)]))
INDEX8 = tim_indexed_rows(9, [ROW256, second_row(ROW256)], W // 2, H,
                          bytes((x * 37 + y * 29) % 250 if x % 4 else x // 4 + 2 * (y % 3) for y in range(H) for x in range(W)))
WORDS16 = [(k * 4099 + 7) & 0xFFFF for k in range(W * H)]
WORDS16[:8] = [0x0000, 0x8000, 0x001F, 0x801F, 0x7FFF, 0xFFFF, 0x0421, 0x8421]
DIRECT16 = tim16(W, H, WORDS16)
NOT_A_PICTURE = bytes(range(28))


class Picture:
    """One picture of a game file: the BMP name timconv gives it, its TIM
    image, its block in an archive (None for a file alone), whether that
    block is packed, and its edits: where the rectangle goes, the colour of
    the edited round, and for indexed pictures the colour the first row
    lacks with the entry no pixel uses (for the BMP's palette)."""

    def __init__(self, bmp, tim, at, colour, new=None, spare=None, block=None, packed=False):
        self.bmp, self.tim, self.at, self.colour, self.new, self.spare = bmp, tim, at, colour, new, spare
        self.block, self.packed = block, packed
        parts = tim_parts(tim)
        self.indexed = parts["flags"] != 2
        self.grey = self.indexed and all(len(set(colour_of(w))) == 1 for w in parts["rows"][0])
        self.shown = len(set(colours_of(tim)))  # colours the pixels show


class Game:
    def __init__(self, name, pictures, blocks=None):
        self.name, self.pictures, self.blocks = name, pictures, blocks


def games(pack):
    packed = pack(COLOUR4)
    return [
        Game("GREY.TIM", [Picture("GREY.BMP", GREY4, (5, 2), (4, 4, 4), (18, 18, 18), 15)]),
        Game("COLOUR.TIM", [Picture("COLOUR.BMP", COLOUR4, (5, 2), BLACK, (31, 16, 0), 15)]),
        Game("TWO.TIM", [Picture("TWO.BMP", TWO4, (6, 3), WHITE, (0, 31, 0), 15)]),
        Game("INDEX8.TIM", [Picture("INDEX8.BMP", INDEX8, (9, 4), (0, 31, 0), (1, 2, 3), 255)]),
        Game("DIRECT.TIM", [Picture("DIRECT.BMP", DIRECT16, (10, 3), BLACK)]),
        Game("ROOM.PAK", [Picture("ROOM00.BMP", COLOUR4, (3, 5), (31, 0, 0), (31, 16, 0), 15, 0, True),
                          Picture("ROOM01.BMP", INDEX8, (12, 1), BLACK, None, None, 2)],
             [packed, NOT_A_PICTURE, INDEX8]),
    ]


# 4-bit with transparent black and opaque colours only, and black with bit
# 15 (0x8000, which GIMP's palettised PNG keeps: opaque black is 0x8000
# either way): its PNG goes through GIMP palettised.
BINARY_ROW = [0x0000, 0x8000, 0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x0421, 0x0842,
              0x1CE7, 0x2108, 0x318C, 0x4210, 0x5294, 0x6318, 0x739C, 0x1234]
BINARY4 = tim_indexed_rows(8, [BINARY_ROW, second_row(BINARY_ROW)], W // 4, H,
                           nibbles([(x * 3 + y * 7) % 15 for y in range(H) for x in range(W)]))


def png_games(pack):
    """The games of the BMP cases, their pictures named .PNG, and one more
    whose words GIMP's palettised PNG keeps."""
    found = []
    for game in games(pack) + [Game("BINARY.TIM", [Picture("BINARY.BMP", BINARY4, (5, 2), None)])]:
        pictures = [Picture(p.bmp.replace(".BMP", ".PNG"), p.tim, p.at, None, block=p.block, packed=p.packed)
                    for p in game.pictures]
        found.append(Game(game.name, pictures, game.blocks))
    return found


def game_bytes(game):
    return archive(game.blocks) if game.blocks else game.pictures[0].tim


# --- What timpack must write ---------------------------------------------------


def values(tim):
    """Every pixel's index (indexed) or word (16-bit), top row first."""
    parts = tim_parts(tim)
    data, count = tim[parts["pixels"]:parts["end"]], parts["width"] * parts["height"]
    if parts["flags"] == 8:
        return [data[k // 2] >> 4 * (k % 2) & 15 for k in range(count)]
    if parts["flags"] == 9:
        return list(data[:count])
    return list(struct.unpack_from("<%dH" % count, data))


def with_values(tim, new):
    parts = tim_parts(tim)
    if parts["flags"] == 8:
        data = nibbles(new)
    elif parts["flags"] == 9:
        data = bytes(new)
    else:
        data = struct.pack("<%dH" % len(new), *new)
    return tim[:parts["pixels"]] + data + tim[parts["pixels"] + len(data):]


def colours_of(tim):
    """Every pixel's colour at 5 bits as timconv shows it (the first row)."""
    parts = tim_parts(tim)
    if parts["flags"] == 2:
        return [colour_of(w) for w in values(tim)]
    return [colour_of(parts["rows"][0][v]) for v in values(tim)]


def rectangle(picture):
    x0, y0 = picture.at
    return [(y0 + dy) * W + x0 + dx for dy in (0, 1) for dx in (0, 1)]


def drawn(picture, colour):
    """The picture's colours with the rectangle in `colour`."""
    colours = colours_of(picture.tim)
    for k in rectangle(picture):
        colours[k] = colour
    return colours


def index_for(row, old, colour):
    """The entry of the first row a pixel of `colour` whose index was
    `old` gets: its own where that holds the colour, else the lowest entry
    of the colour that is not 0x0000."""
    if colour_of(row[old]) == colour:
        return old
    return min(k for k, word in enumerate(row) if colour_of(word) == colour and word != 0x0000)


def expected_tim(tim, colours):
    """The TIM image timpack must write for a BMP showing `colours`."""
    parts, old = tim_parts(tim), values(tim)
    if parts["flags"] == 2:
        new = [w if colour_of(w) == c else (0x8000 if c == BLACK else word_of(c)) for w, c in zip(old, colours)]
    else:
        new = [index_for(parts["rows"][0], v, c) for v, c in zip(old, colours)]
    return with_values(tim, new)


def model_checks():
    """The model above against the pictures: an edit changes only pixel
    bytes of its rectangle, and changes some."""
    for game in games(lambda data: data):
        for picture in game.pictures:
            parts = tim_parts(picture.tim)
            new = expected_tim(picture.tim, drawn(picture, picture.colour))
            changed = {k for k in range(len(new)) if new[k] != picture.tim[k]}
            if parts["flags"] == 8:
                allowed = {parts["pixels"] + k // 2 for k in rectangle(picture)}
            elif parts["flags"] == 9:
                allowed = {parts["pixels"] + k for k in rectangle(picture)}
            else:
                allowed = {parts["pixels"] + 2 * k + j for k in rectangle(picture) for j in (0, 1)}
            assert changed and changed <= allowed, (picture.bmp, sorted(changed), sorted(allowed))


# --- Editors -------------------------------------------------------------------


def version_of(command, marker):
    """The first line of a program's version output when it holds
    `marker`, else None."""
    if command[0] is None:
        return None
    try:
        process = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except OSError:
        return None
    text = (process.stdout + process.stderr).strip()
    return text.splitlines()[0] if marker in text else None


MAGICK = IMAGEMAGICK
GM = which("gm")
FFMPEG = which("ffmpeg")
GIMP = which("gimp-console", "gimp")
NETPBM = which("bmptopnm") if which("ppmtobmp") else None

TOOLS = {
    "ImageMagick": (version_of([MAGICK, "-version"], "ImageMagick"), "imagemagick"),
    "GraphicsMagick": (version_of([GM, "version"], "GraphicsMagick"), "graphicsmagick"),
    "netpbm": (version_of([NETPBM, "--version"], "Netpbm"), "netpbm"),
    "ffmpeg": (version_of([FFMPEG, "-version"], "ffmpeg version"), "ffmpeg"),
    "Pillow": ("Pillow " + getattr(PIL, "__version__", "?"), "python3-pil"),
    "GIMP": (version_of([GIMP, "--version"], "GNU Image Manipulation Program"), "gimp"),
}


# Only a tool that never returns is stopped: GIMP's batch of every PNG job
# takes about 30 s on an idle machine and 60 s with two programs to a core,
# so a guard near that fails a sound run on a busy machine.
TOOL_HANG_GUARD = 1200


def run_tool(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, timeout=TOOL_HANG_GUARD, **kwargs)


def magick(*arguments, prefix=""):
    return lambda source, target: run_tool([MAGICK, source, *arguments, prefix + target])


def netpbm(*arguments):
    def save(source, target):
        pnm = run_tool([NETPBM, source]).stdout
        with open(target, "wb") as f:
            f.write(run_tool(["ppmtobmp", *arguments], input=pnm).stdout)
    return save


def ffmpeg(pixel_format, *arguments):
    return lambda source, target: run_tool([FFMPEG, "-v", "error", "-nostdin", "-y", "-i", source, *arguments,
                                            "-pix_fmt", pixel_format, target])


def pillow(mode=None):
    def save(source, target):
        image = Image.open(source)
        if mode == "1":
            # Black and white as they are; no dithering.
            image = image.convert("1", dither=getattr(Image, "Dither", Image).NONE)
        elif mode:
            image = image.convert(mode)
        image.save(target, format="BMP")
    return save


def gimp(source, target):
    """GIMP in batch mode: opens the BMP (a grey palette as a greyscale
    picture) and saves it as a BMP."""
    script = ('(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))'
              ' (drawable (car (gimp-image-get-active-drawable image))))'
              ' (gimp-file-save RUN-NONINTERACTIVE image drawable "%s" "%s"))') % (source, source, target, target)
    run_tool([GIMP, "-i", "-d", "-f", "--batch-interpreter=plug-in-script-fu-eval", "-b", script,
              "-b", "(gimp-quit 0)"])
    if not os.path.exists(target):
        raise subprocess.CalledProcessError(0, "gimp", b"", b"no file saved")


def copy(source, target):
    shutil.copyfile(source, target)


def any_picture(picture):
    return True


def indexed(picture):
    return picture.indexed


def greyscale(picture):
    return picture.grey


def two_colours(picture):
    return picture.indexed and picture.shown == 2


class Setup:
    """An editor set-up: its name, the tool it needs, how it saves a BMP
    again, which pictures it takes, whether a new colour can go through it,
    and the BMP headers (by size) and bits a pixel it must write, where
    that is what the set-up is for."""

    def __init__(self, name, tool, save, takes=any_picture, new_colour=True, headers=None, bits=None):
        self.name, self.tool, self.save, self.takes, self.new_colour = name, tool, save, takes, new_colour
        self.headers, self.bits = headers, bits


SETUPS = [
    Setup("timconv's BMP", "Pillow", copy),
    Setup("ImageMagick BMP3", "ImageMagick", magick(prefix="BMP3:"), headers={40}),
    Setup("ImageMagick BMP2", "ImageMagick", magick(prefix="BMP2:"), headers={12}),
    Setup("ImageMagick -type Palette", "ImageMagick", magick("-type", "Palette"), bits={1, 4, 8}),
    Setup("ImageMagick -type TrueColor", "ImageMagick", magick("-type", "TrueColor"), bits={24, 32}),
    # ImageMagick 7 writes a V4 header with it, ImageMagick 6 its V5 one.
    Setup("ImageMagick bmp4", "ImageMagick", magick("-define", "bmp:format=bmp4"), headers={108, 124}),
    Setup("GraphicsMagick", "GraphicsMagick", lambda source, target: run_tool([GM, "convert", source, target])),
    Setup("netpbm ppmtobmp", "netpbm", netpbm(), headers={40}),
    Setup("netpbm ppmtobmp -os2", "netpbm", netpbm("-os2"), headers={12}),
    Setup("netpbm ppmtobmp -bpp 24", "netpbm", netpbm("-bpp", "24"), bits={24}),
    # From a palettised BMP ffmpeg keeps the palette; from a 24-bit one it
    # would put the colours into its own fixed palette, with dithering.
    Setup("ffmpeg pal8", "ffmpeg", ffmpeg("pal8"), indexed, bits={8}),
    Setup("ffmpeg bgr24", "ffmpeg", ffmpeg("bgr24"), bits={24}),
    # ffmpeg's scaler dithers down to 5 bits, and from a palette straight
    # to 5 bits it gets the colours wrong: through 24 bits, undithered.
    Setup("ffmpeg rgb555le", "ffmpeg", ffmpeg("rgb555le", "-sws_flags", "neighbor", "-sws_dither", "none",
                                              "-vf", "format=bgr24"), bits={16}),
    Setup("Pillow P", "Pillow", pillow()),
    Setup("Pillow RGB", "Pillow", pillow("RGB"), bits={24}),
    # Black and white only: no place for a new colour.
    Setup("Pillow 1", "Pillow", pillow("1"), two_colours, new_colour=False, bits={1}),
    Setup("GIMP batch", "GIMP", gimp, greyscale),
]


# --- PNG files through GIMP --------------------------------------------------


def alpha_of(word):
    return 0 if word == 0 else 254 if word & 0x8000 else 255


def rgba_of_word(word):
    return rgb_of(colour_of(word)) + (alpha_of(word),)


def word_of_rgba(rgba):
    """The colour word that a pixel's colour and alpha stand for."""
    colour = word_of(tuple(five(v) for v in rgba[:3]))
    if rgba[3] == 0:
        return 0
    return colour if rgba[3] == 255 and colour != 0 else colour | 0x8000


def shown_words(tim):
    """Every pixel's colour word as timconv's PNG shows it."""
    parts = tim_parts(tim)
    return values(tim) if parts["flags"] == 2 else [parts["rows"][0][v] for v in values(tim)]


def keeps_binary_alpha(picture):
    """Whether GIMP's palettised PNG, whose alpha is 0 or 255, keeps every
    word the picture shows: a 16-bit picture stays RGBA there; an indexed
    one must show no word with bit 15 set but opaque black."""
    return not picture.indexed or all(w & 0x8000 == 0 or w == 0x8000 for w in shown_words(picture.tim))


class PngSetup:
    """GIMP's way of saving a PNG again: `how` is "png" (as opened),
    "png rgb" (converted to RGB first) or "bmp" (converted to RGB, saved as
    a 32-bit BMP with alpha); the pictures it takes, and the games (all:
    None; GIMP takes a second or so a file); the edit's word."""

    def __init__(self, name, how, takes, edit_word, games=None):
        self.name, self.how, self.takes, self.edit_word, self.games = name, how, takes, edit_word, games


def transparent_word(row):
    return 0x0000


def stp_word(row):
    """A word of the row with bit 15 set and a colour (drawn at alpha 128),
    or transparency for a row without one."""
    return next((w for w in row if w & 0x8000 and w != 0x8000), 0x0000)


PNG_SETUPS = [
    PngSetup("GIMP batch file-png-save, as opened", "png", keeps_binary_alpha, transparent_word),
    PngSetup("GIMP batch file-png-save, converted to RGB", "png rgb", any_picture, stp_word),
    # A 16-bit picture, and a packed 4-bit and an 8-bit one in an archive.
    PngSetup("GIMP batch 32-bit BMP with alpha", "bmp", any_picture, stp_word, {"DIRECT.TIM", "ROOM.PAK"}),
]


def gimp_batch(jobs):
    """GIMP once for every (source PNG, target, how) of `jobs`."""
    commands = []
    for source, target, how in jobs:
        convert = "(if (not (= (car (gimp-image-base-type image)) RGB)) (gimp-image-convert-rgb image)) " \
            if how != "png" else ""
        save = ('(file-png-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "%s" "%s" '
                '0 9 0 0 0 0 0)' % (target, target)) if how != "bmp" else \
            ('(gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "%s" "%s")'
             % (target, target))
        commands += ["-b", '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) %s%s)'
                     % (source, source, convert, save)]
    run_tool([GIMP, "-i", "-d", "-f", "--batch-interpreter=plug-in-script-fu-eval"] + commands +
             ["-b", "(gimp-quit 0)"])


def png_words(path):
    with Image.open(path) as image:
        return [word_of_rgba(p) for p in image.convert("RGBA").getdata()]


def expected_png_tim(tim, words):
    """The TIM image timpack must write for a file showing `words`."""
    parts, old = tim_parts(tim), values(tim)
    if parts["flags"] == 2:
        return with_values(tim, words)
    row = parts["rows"][0]
    return with_values(tim, [v if row[v] == w else row.index(w) for v, w in zip(old, words)])


def png_cases(programs):
    """Every PNG set-up with every game it takes, unchanged and edited,
    GIMP started once for all: (title, problems) each."""
    prepared, jobs = [], []
    for setup in PNG_SETUPS:
        for game in png_games(programs.pack):
            if not all(setup.takes(picture) for picture in game.pictures) or \
                    (setup.games is not None and game.name not in setup.games):
                continue
            for round in ("unchanged", "edited"):
                problems = []
                folder = programs.fresh()
                path = os.path.join(folder, game.name)
                write(path, game_bytes(game))
                out = programs.fresh()
                process = subprocess.run([programs.timconv, "-f", "png", "-o", out, path], capture_output=True,
                                         text=True, timeout=60)
                if process.returncode != 0:
                    problems.append("timconv -f png: status %d" % process.returncode)
                saved, shows = [], {}
                for picture in game.pictures:
                    source = os.path.join(out, picture.bmp)
                    words = shown_words(picture.tim)
                    if round == "edited":
                        # Palettised for GIMP to keep so (the entry of the
                        # word), else in RGBA (its colour, and alpha 128
                        # for a word with bit 15).
                        row = tim_parts(picture.tim)["rows"][0] if picture.indexed else WORDS16
                        word = setup.edit_word(row)
                        palettised = picture.indexed and setup.how == "png"
                        image = Image.open(source) if palettised else Image.open(source).convert("RGBA")
                        rgba = rgba_of_word(word)[:3] + ((128 if word & 0x8000 else alpha_of(word)),)
                        for k in rectangle(picture):
                            image.putpixel((k % W, k // W), row.index(word) if palettised else rgba)
                            words[k] = word
                        source = os.path.join(folder, "drawn-" + picture.bmp)
                        image.save(source)
                    name = picture.bmp if setup.how != "bmp" else picture.bmp.replace(".PNG", ".BMP")
                    target = os.path.join(programs.folder(folder, "saved"), name)
                    jobs.append((source, target, setup.how))
                    saved.append((picture, target))
                    shows[picture.bmp] = words
                prepared.append(("%s x %s x %s" % (setup.name, game.name, round), setup, game, round, path, saved,
                                 shows, problems))
    try:
        gimp_batch(jobs)
    except subprocess.CalledProcessError as error:
        return [("GIMP batch", ["GIMP failed: %s" % (error.stderr or b"").decode("utf-8", "replace")])]
    results = []
    for title, setup, game, round, path, saved, shows, problems in prepared:
        results.append((title, problems))
        for picture, target in saved:
            if not os.path.exists(target):
                problems.append("GIMP saved no %s" % os.path.basename(target))
                continue
            data = read(target)
            if setup.how == "bmp":
                header, bits = struct.unpack_from("<IH", data, 14)[0], bmp_bits(target)
                if (header, bits, struct.unpack_from("<I", data, 14 + 52)[0]) != (124, 32, 0xFF000000):
                    problems.append("GIMP wrote %s with a %d-byte header, %d bits" % (picture.bmp, header, bits))
            elif data[25] != (6 if setup.how == "png rgb" or not picture.indexed else 3):
                problems.append("GIMP wrote %s of PNG colour type %d" % (picture.bmp, data[25]))
            if png_words(target) != shows[picture.bmp]:
                problems.append("GIMP changed the colours or alpha of %s" % picture.bmp)
        if problems:
            continue
        process, out = programs.put_back([], path, [target for _, target in saved])
        new_path = os.path.join(out, game.name)
        if process.returncode != 0 or not os.path.exists(new_path):
            problems.append("timpack: status %d: %r" % (process.returncode, process.stdout))
            continue
        if round == "unchanged":
            compare(read(new_path), game_bytes(game), "the new game file", problems)
            continue
        blocks = {picture.bmp: read(new_path)} if not game.blocks else \
            {picture.bmp: archive_blocks(read(new_path))[picture.block] for picture in game.pictures}
        for picture, _ in saved:
            if not picture.packed:
                compare(blocks[picture.bmp], expected_png_tim(picture.tim, shows[picture.bmp]), picture.bmp, problems)
        # A packed picture is packed again: what it shows is checked.
        again = programs.fresh()
        subprocess.run([programs.timconv, "-f", "png", "-o", again, new_path], capture_output=True, timeout=60)
        for picture, _ in saved:
            if png_words(os.path.join(again, picture.bmp)) != shows[picture.bmp]:
                problems.append("%s shows other colour words once put back" % picture.bmp)
    return results


# --- Programs ------------------------------------------------------------------


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


class Programs:
    def __init__(self, root, timconv, timpack, pack_file):
        self.root, self.timconv, self.timpack, self.pack_file = root, timconv, timpack, pack_file
        self.count = 0

    def folder(self, *names):
        path = os.path.join(self.root, *names)
        os.makedirs(path, exist_ok=True)
        return path

    def fresh(self):
        self.count += 1
        return self.folder("f%d" % self.count)

    def without_paths(self, text):
        """timpack's lines with the paths of this run taken out (a number
        in a path is no colour entry)."""
        return [re.sub(re.escape(self.root) + r"\S*", "PATH", line) for line in text.splitlines()]

    def pack(self, data):
        folder = self.fresh()
        write(os.path.join(folder, "in"), data)
        run_tool([self.pack_file, os.path.join(folder, "in"), os.path.join(folder, "out")])
        return read(os.path.join(folder, "out"))

    def take_out(self, game, problems):
        """timconv's BMP files of `game`: {name: path}."""
        out = self.fresh()
        process = subprocess.run([self.timconv, "-o", out, game], capture_output=True, text=True, timeout=60)
        if process.returncode != 0:
            problems.append("timconv %s: status %d: %s" % (game, process.returncode, process.stdout.strip()))
        return {name: os.path.join(out, name) for name in sorted(os.listdir(out))}

    def put_back(self, options, game, bmps):
        out = self.fresh()
        process = subprocess.run([self.timpack, *options, "-o", out, game, *bmps], capture_output=True,
                                 text=True, timeout=60)
        return process, out


# --- Cases ---------------------------------------------------------------------


def bmp_bits(path):
    data = read(path)
    return struct.unpack_from("<H", data, 24 if struct.unpack_from("<I", data, 14)[0] == 12 else 28)[0]


def bmp_colours(path):
    """Every pixel of a BMP at 5 bits, through Pillow's reader (which
    stretches a 16-bit BMP's 5 bits to 0..255)."""
    to_five = (lambda v: round(v * 31 / 255)) if bmp_bits(path) == 16 else five
    with Image.open(path) as image:
        return [tuple(to_five(v) for v in pixel) for pixel in image.convert("RGB").getdata()]


def bmp_indices(path):
    """The palette indices of a palettised BMP, else None."""
    if bmp_bits(path) > 8:
        return None
    with Image.open(path) as image:
        return [v // 255 if image.mode == "1" else v for v in image.getdata()]


def palette_of(path):
    with Image.open(path) as image:
        return image.getpalette() if image.mode == "P" else None


def edit(source, target, picture, colour):
    """Draws the rectangle into timconv's BMP with Pillow and saves it:
    a palettised BMP gets the index timpack must choose, or, for a colour
    its palette lacks, the entry no pixel uses; a 24-bit one the colour."""
    image = Image.open(source).copy()
    pixels = image.load()
    if image.mode == "P":
        row, old = tim_parts(picture.tim)["rows"][0], values(picture.tim)
        palette = image.getpalette()
        present = any(colour_of(word) == colour for word in row)
        if not present:
            palette[3 * picture.spare:3 * picture.spare + 3] = rgb_of(colour)
            image.putpalette(palette)
        for k in rectangle(picture):
            pixels[k % W, k // W] = index_for(row, old[k], colour) if present else picture.spare
    else:
        for k in rectangle(picture):
            pixels[k % W, k // W] = rgb_of(colour)
    image.save(target, format="BMP")


def warning_names(lines, entries, rows):
    """Whether a warning line (one that names --take-palette, and is no
    "skipped:" line) names the lowest of `entries` (the colour entries
    whose transparency changed) and every colour row of `rows` (the other
    rows whose picture changed); with neither, whether there is no such
    line. `lines` are without their paths."""
    warnings = [line for line in lines if "--take-palette" in line and not line.startswith("skipped:")]
    if not entries and not rows:
        return not warnings
    wanted = [re.compile(r"\b%d\b" % min(entries))] if entries else []
    wanted += [re.compile(r"colour row %d\b" % r) for r in sorted(rows)]
    return any(all(p.search(line) for p in wanted) for line in warnings)


def changed_transparency(was, now):
    """Whether a colour word became or stopped being transparent (0x0000) or
    its transparency bit (bit 15) changed."""
    return (was == 0) != (now == 0) or (was & 0x8000) != (now & 0x8000)


class Case:
    def __init__(self, setup, game, round):
        self.setup, self.game, self.round = setup, game, round

    def title(self):
        return "%s x %s x %s" % (self.setup.name, self.game.name, self.round)


def prepare(programs, case, problems):
    """The game file, timconv's BMPs of it, drawn into for the round, and
    the editor's: (game path, [(picture, the BMP drawn into or None, the
    editor's BMP)], {BMP name: the colours it must show})."""
    folder = programs.fresh()
    game = os.path.join(folder, case.game.name)
    write(game, game_bytes(case.game))
    taken = programs.take_out(game, problems)
    names = [picture.bmp for picture in case.game.pictures]
    if sorted(taken) != sorted(names):
        problems.append("timconv wrote %r, expected %r" % (sorted(taken), sorted(names)))
        return game, [], {}
    saved, shows = [], {}
    for picture in case.game.pictures:
        colour = picture.colour if case.round == "edited" else picture.new if case.round.startswith("new") else None
        source = drawn_bmp = None
        if colour is None:
            source = taken[picture.bmp]
        else:
            source = drawn_bmp = os.path.join(folder, "drawn-" + picture.bmp)
            edit(taken[picture.bmp], drawn_bmp, picture, colour)
        shows[picture.bmp] = drawn(picture, colour) if colour else colours_of(picture.tim)
        target = os.path.join(programs.folder(folder, "saved"), picture.bmp)
        try:
            case.setup.save(source, target)
        except subprocess.CalledProcessError as error:
            problems.append("%s failed: %s" % (case.setup.name, (error.stderr or b"").decode("utf-8", "replace")))
            return game, [], {}
        header, bits = struct.unpack_from("<I", read(target), 14)[0], bmp_bits(target)
        if (case.setup.headers and header not in case.setup.headers) or (case.setup.bits and bits not in case.setup.bits):
            problems.append("%s wrote %s with a %d-byte header, %d bits a pixel" % (
                case.setup.name, picture.bmp, header, bits))
        # An editor that changes colours is no test of timpack.
        if bmp_colours(target) != shows[picture.bmp]:
            problems.append("%s changed the colours of %s" % (case.setup.name, picture.bmp))
        saved.append((picture, drawn_bmp, target))
    return game, saved, shows


def check_shown(programs, path, shows, problems):
    """timconv's pictures of the new file show `shows`."""
    again = programs.take_out(path, problems)
    for bmp, colours in shows.items():
        if bmp not in again:
            problems.append("timconv wrote no %s from the new file" % bmp)
            continue
        got = bmp_colours(again[bmp])
        wrong = [k for k in range(len(colours)) if k >= len(got) or got[k] != colours[k]]
        if wrong:
            problems.append("%s shows other colours at %d pixels, the first (%d, %d): %r, expected %r" % (
                bmp, len(wrong), wrong[0] % W, wrong[0] // W, got[wrong[0]] if wrong[0] < len(got) else None,
                colours[wrong[0]]))


def compare(got, want, what, problems):
    if got != want:
        differ = [k for k in range(min(len(got), len(want))) if got[k] != want[k]]
        problems.append("%s: %d bytes, expected %d; %d bytes differ, the first at %s" % (
            what, len(got), len(want), len(differ), differ[:1]))


def pictures_of(game, data, problems):
    """{BMP name: its block of `data`} (the file itself for a TIM file);
    the blocks that are no picture must be as they were."""
    if not game.blocks:
        return {game.pictures[0].bmp: data}
    blocks = archive_blocks(data)
    if len(blocks) != len(game.blocks) or archive(blocks) != data:
        problems.append("the new archive's table is not %d blocks in order" % len(game.blocks))
        return {}
    at = {picture.block for picture in game.pictures}
    for k, block in enumerate(game.blocks):
        if k not in at:
            compare(blocks[k], block, "block %d (no picture)" % k, problems)
    return {picture.bmp: blocks[picture.block] for picture in game.pictures}


def check_edited(programs, case, path, shows, problems):
    blocks = pictures_of(case.game, read(path), problems)
    for picture in case.game.pictures:
        if picture.bmp in blocks and not picture.packed:
            compare(blocks[picture.bmp], expected_tim(picture.tim, shows[picture.bmp]), picture.bmp, problems)
    # A packed picture is packed again: what it shows is checked.
    check_shown(programs, path, shows, problems)


def check_taken_palette(programs, case, path, saved, shows, lines, problems):
    blocks = pictures_of(case.game, read(path), problems)
    entries = set()
    rows = set()
    known = True  # every picture's colour table was compared
    for picture, drawn_bmp, bmp in saved:
        if picture.packed:
            known = False  # its block is packed again: its words are not read here
        if picture.bmp not in blocks or picture.packed:
            continue
        old, new = picture.tim, blocks[picture.bmp]
        if len(new) != len(old):
            problems.append("%s: %d bytes, expected %d" % (picture.bmp, len(new), len(old)))
            continue
        was, now = tim_parts(old), tim_parts(new)
        first_row_end = 20 + 2 * len(was["rows"][0])
        if new[:20] != old[:20] or new[first_row_end:was["pixels"]] != old[first_row_end:was["pixels"]]:
            problems.append("%s: the headers or a colour row after the first changed" % picture.bmp)
        changed = {k for k, (a, b) in enumerate(zip(was["rows"][0], now["rows"][0])) if a != b}
        entries |= {k for k in changed if changed_transparency(was["rows"][0][k], now["rows"][0][k])}
        old_values, new_values = values(old), values(new)
        for r in range(1, len(was["rows"])):
            if any(was["rows"][r][a] != was["rows"][r][b] for a, b in zip(old_values, new_values)):
                rows.add(r)
        if picture.new and not any(colour_of(now["rows"][0][k]) == picture.new for k in changed):
            problems.append("%s: no changed colour entry holds the new colour" % picture.bmp)
        # Where the editor kept the palette and indices Pillow drew (the
        # first row with the new colour in the entry no pixel uses), every
        # word is known: an unchanged colour keeps its word, bit 15 too.
        if drawn_bmp and palette_of(bmp) is not None and palette_of(bmp) == palette_of(drawn_bmp) and \
                bmp_indices(bmp) == bmp_indices(drawn_bmp):
            row = list(was["rows"][0])
            row[picture.spare] = word_of(picture.new)
            indices = values(old)
            for k in rectangle(picture):
                indices[k] = picture.spare
            want = with_values(old[:20] + struct.pack("<%dH" % len(row), *row) + old[first_row_end:], indices)
            compare(new, want, picture.bmp, problems)
    if known and not warning_names(lines, entries, rows):
        problems.append("the warning does not name colour entry %s and rows %r: %r" % (
            min(entries) if entries else "-", sorted(rows), lines))
    check_shown(programs, path, shows, problems)


def fits_palette(saved):
    """Whether every BMP is palettised with indices that fit its picture's
    first colour row: --take-palette takes that palette as it is (a BMP
    of another kind has none)."""
    for picture, _, bmp in saved:
        indices = bmp_indices(bmp)
        if indices is None or max(indices) >= len(tim_parts(picture.tim)["rows"][0]):
            return False
    return True


def run_case(programs, case):
    """The case's problems, or None where it does not apply."""
    problems = []
    game, saved, shows = prepare(programs, case, problems)
    if not saved:
        return problems
    if case.round == "new colour, --take-palette" and not fits_palette(saved):
        return None
    options = {"dry run": ["-n"], "new colour, --take-palette": ["--take-palette"]}.get(case.round, [])
    process, out = programs.put_back(options, game, [bmp for _, _, bmp in saved])
    lines = programs.without_paths(process.stdout) + programs.without_paths(process.stderr)
    path = os.path.join(out, case.game.name)
    written = os.listdir(out)
    status = 1 if case.round == "new colour" else 0
    if process.returncode != status:
        problems.append("timpack: status %d, expected %d: %r" % (process.returncode, status, lines))
    if case.round in ("dry run", "new colour"):
        if written:
            problems.append("timpack wrote %r" % written)
        if case.round == "new colour" and not any(
                line.startswith("skipped:") and "--take-palette" in line for line in programs.without_paths(process.stdout)):
            problems.append("no skipped: line points to --take-palette: %r" % lines)
        return problems
    if written != [case.game.name]:
        problems.append("timpack wrote %r, expected %r" % (written, [case.game.name]))
        return problems
    if case.round == "unchanged":
        compare(read(path), game_bytes(case.game), "the new game file", problems)
    elif case.round == "edited":
        check_edited(programs, case, path, shows, problems)
    else:
        check_taken_palette(programs, case, path, saved, shows, lines, problems)
    return problems


def cases(game_list, usable):
    for setup in SETUPS:
        if setup.tool not in usable:
            continue
        for game in game_list:
            if not all(setup.takes(picture) for picture in game.pictures):
                continue
            rounds = ["unchanged", "edited"]
            if setup.new_colour and all(picture.indexed for picture in game.pictures):
                rounds += ["new colour", "new colour, --take-palette"]
            for round in rounds:
                yield Case(setup, game, round)
    for game in game_list:
        yield Case(SETUPS[0], game, "dry run")


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: editor_round_trip.py TIMCONV TIMPACK [PACK_FILE]")
        return 2
    timconv, timpack = (os.path.abspath(p) for p in sys.argv[1:3])
    pack_file = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else \
        os.path.join(os.path.dirname(timconv), "tests", "pack_file")
    model_checks()
    passed, failed = 0, 0
    usable = {}
    for tool, (version, package) in TOOLS.items():
        if version:
            usable[tool] = version
            print("editor: %s" % version)
        else:
            print("%s: %s is not installed (Debian: %s)" % ("FAILED" if CI else "left out", tool, package))
            failed += 1 if CI else 0
    root = tempfile.mkdtemp(prefix="timpack-editors-")
    own_gimp_settings(root)
    try:
        programs = Programs(root, timconv, timpack, pack_file)
        for case in cases(games(programs.pack), usable):
            problems = run_case(programs, case)
            if problems is None:
                print("n/a: %s: the editor's BMP has no palette that fits" % case.title())
            elif problems:
                failed += 1
                print("FAILED: %s: %s" % (case.title(), "; ".join(problems)))
            else:
                passed += 1
                print("ok: " + case.title())
        for title, problems in png_cases(programs) if "GIMP" in usable else []:
            if problems:
                failed += 1
                print("FAILED: %s: %s" % (title, "; ".join(problems)))
            else:
                passed += 1
                print("ok: " + title)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
