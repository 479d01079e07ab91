"""The command-line cases of timpack as one table: options, messages,
statuses and every refusal. Run on the Linux build by timpack_cases.py
(through CTest) and on the Windows build under Wine by
tests/windows/e2e.py.

Every case runs in a sandbox: the case's files in work/ (the current
folder) and an empty folder work/out/. A case says:

  args     the arguments
  files    {name: bytes} under work/
  stdout   the lines on standard output; a line ending in "..." stands
           for any line that begins with the rest
  stdout_first  instead: the first line of standard output
  stderr   lines that standard error must hold, in this order
  status   the exit status
  outputs  the names of the files in out/ afterwards
  after    {name: bytes}: files under work/ that must hold these bytes
  windows  a dict of keys that differ on Windows

In the lines, {out} stands for "out/" ("out\\" on Windows) and {version}
for the version.
"""
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import archive, tim16, tim_indexed, tim_indexed_rows  # noqa: E402
from table_checks import fill, for_platform, lacks_in_order  # noqa: E402,F401

SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")

CLUT = [0x001F, 0x03E0, 0x7C00, 0x8000] + [(k * 1057) & 0x7FFF for k in range(4, 16)]
TIM4 = tim_indexed(8, CLUT, 1, 2, [0x10, 0x32, 0x01, 0x23])  # 4 x 2: indices 0 1 2 3 / 1 0 3 2
TIM16 = tim16(3, 2, [0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x0421])


def bmp(width, height, bits, rows, palette=(), header=40, compression=0):
    """A bottom-up BMP file: `rows` top row first, each a list of indices or
    of (red, green, blue)."""
    stride = (width * bits + 31) // 32 * 4
    data = b""
    for row in reversed(rows):
        if bits == 8:
            line = bytes(row)
        elif bits == 4:
            line = bytes((row[k] << 4) | (row[k + 1] if k + 1 < len(row) else 0) for k in range(0, len(row), 2))
        else:
            line = b"".join(bytes((b, g, r)) for r, g, b in row)
        data += line + bytes(stride - len(line))
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    offset = 14 + header + len(colours)
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, bits, compression, len(data), 0, 0,
                       len(palette), 0) + bytes(header - 40)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + colours + data


def bmp32(width, height, rows, alpha_mask=True):
    """A bottom-up 32-bit BMP file: `rows` top row first, each a list of
    (red, green, blue, alpha). With `alpha_mask` a V5 header with bit fields
    and an alpha mask (as ImageMagick and GIMP write a picture with alpha),
    else a BITMAPINFOHEADER without compression, the alpha in the fourth byte
    all the same."""
    data = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    header = 124 if alpha_mask else 40
    info = struct.pack("<IiiHHIIiiII", header, width, height, 1, 32, 3 if alpha_mask else 0, len(data), 0, 0, 0, 0)
    if alpha_mask:
        info += struct.pack("<4I", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000) + bytes(124 - 56)
    offset = 14 + header
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + data


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rows, palette=None):
    """A PNG file: with `palette` (red, green, blue, alpha entries) a 4-bit
    palettised one whose `rows` (top row first) are indices, the alphas in a
    tRNS chunk; else an 8-bit RGBA one whose rows are (red, green, blue,
    alpha)."""
    if palette is not None:
        lines = [bytes((row[k] << 4) | (row[k + 1] if k + 1 < len(row) else 0) for k in range(0, len(row), 2))
                 for row in rows]
        head = struct.pack(">IIBBBBB", width, height, 4, 3, 0, 0, 0)
        extra = png_chunk(b"PLTE", b"".join(bytes(c[:3]) for c in palette)) + \
            png_chunk(b"tRNS", bytes(c[3] for c in palette))
    else:
        lines = [b"".join(bytes(p) for p in row) for row in rows]
        head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
        extra = b""
    raw = b"".join(b"\0" + line for line in lines)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", head) + extra + png_chunk(b"IDAT", zlib.compress(raw)) +
            png_chunk(b"IEND", b""))


def rgba_of(word):
    """A colour word as timconv's PNG shows it."""
    return ((word & 31) << 3, (word >> 5 & 31) << 3, (word >> 10 & 31) << 3,
            0 if word == 0 else 254 if word & 0x8000 else 255)


PALETTE = [((w & 31) << 3, (w >> 5 & 31) << 3, (w >> 10 & 31) << 3) for w in CLUT]
ROWS4 = [[0, 1, 2, 3], [1, 0, 3, 2]]
A_BMP = bmp(4, 2, 8, ROWS4, PALETTE)
# Two pixels changed: the TIM's first pixel byte becomes 0x13.
EDITED_BMP = bmp(4, 2, 8, [[3, 1, 2, 3], [1, 0, 3, 2]], PALETTE)
EDITED_TIM = TIM4[:-4] + bytes([0x13]) + TIM4[-3:]
ROWS16 = [[(248, 0, 0), (0, 248, 0), (0, 0, 248)], [(248, 248, 248), (0, 0, 0), (8, 8, 8)]]
C_BMP = bmp(3, 2, 24, ROWS16)
ROOM = archive([TIM4, TIM16])
with open(os.path.join(SAMPLES, "ROOM.PAK"), "rb") as f:
    SAMPLE_ROOM = f.read()
# The sample packed block with a code-length code of the single value 31 in
# its first segment header (count 0 in bits 16-20, 11111 in bits 21-25).
with open(os.path.join(SAMPLES, "PACKED.TIM"), "rb") as f:
    BAD_PACKED = bytearray(f.read())
BAD_PACKED[6] = 0x07
BAD_PACKED[7] |= 0xC0
BAD_PACKED = bytes(BAD_PACKED)

# An archive whose TIM entry lacks its last two pixel bytes: they begin the
# next entry, a 28-byte layout record, where timconv reads them.
RUN_ON = archive([TIM4[:-2], TIM4[-2:] + bytes(26)])
RUN_ON_EDITED = archive([EDITED_TIM[:-2], TIM4[-2:] + bytes(26)])
LAST_ROW_BMP = bmp(4, 2, 8, [[0, 1, 2, 3], [2, 0, 3, 2]], PALETTE)
# The 4-bit picture in an OS/2 BMP: a 12-byte header, 24-bit pixels of the
# row's colours, rows bottom-up.
OS2_BMP = b"BM" + struct.pack("<IHHIIHHHH", 26 + 24, 0, 0, 26, 12, 4, 2, 1, 24) + b"".join(
    bytes((b, g, r)) for row in reversed(ROWS4) for r, g, b in (PALETTE[k] for k in row))
# The sample archive's first picture (4-bit, 32 x 32, sixteen greys) all in
# its colour 0, in a BMP whose palette is its colour row.
ROOM00_BLANK = bmp(32, 32, 4, [[0] * 32] * 32, [(16 * k, 16 * k, 16 * k) for k in range(16)])

# A 16-bit picture's pixels in a 32-bit BMP: with an alpha mask, alpha 128
# sets bit 15, 0 is transparent, 254 over a colour changed sets bit 15, and
# 255 over an unchanged colour keeps its word; without one, colours decide.
ALPHA_ROWS = [[(248, 0, 0, 128), (0, 248, 0, 0), (0, 0, 248, 255)],
              [(248, 248, 248, 254), (0, 0, 0, 255), (8, 8, 8, 255)]]
# A 4-bit picture of two colour rows, and row 1's PNG with entry 0 made
# transparent, entry 1 given alpha 128 (bit 15) and entry 2 made red.
ROW1 = [(k * 977 + 5) & 0x7FFF for k in range(16)]
ROW1_EDITED = [0x0000, ROW1[1] | 0x8000, 0x001F] + ROW1[3:]
BG_TIM = tim_indexed_rows(8, [CLUT, ROW1], 1, 2, [0x10, 0x32, 0x01, 0x23])
BG_P1_PNG = png(4, 2, ROWS4, [rgba_of(w) for w in ROW1_EDITED])
# A picture whose colour table's block says 12 bytes: its 16 colour words
# lie over the image block's header (entries 0 to 5) and its pixel bytes
# (entry 6). The file given has the header's words as entries 0 to 5, so
# that taking its palette leaves the header, and the old pixel bytes as
# entry 6: the pixels it gives are put back over by the old ones.
OVERLAP_TIM = struct.pack("<IIIHHHH", 0x10, 8, 12, 0, 0, 16, 1) + struct.pack("<IHHHH", 16, 0, 0, 1, 1) + \
    bytes([0x10, 0x32]) + bytes(30)
OVERLAP_WORDS = [0x0010, 0x0000, 0x0000, 0x0000, 0x0001, 0x0001, 0x3210] + [0x0000] * 9

USAGE_FIRST = "Usage: timpack [OPTION]... -o DIR GAMEFILE BMPFILE..."
TRY_HELP = "Try 'timpack --help'."
NOTHING = "timpack: no picture was put back: nothing was written"

CASES = [
    # --- options -------------------------------------------------------------
    dict(what="-h prints the usage", args=["-h"], stdout_first=USAGE_FIRST, status=0, outputs=[]),
    dict(what="--version", args=["--version"], stdout=["timpack {version}"], status=0, outputs=[]),
    dict(what="an unknown option", args=["-x", "A.TIM", "A.BMP"], stdout=[],
         stderr=["timpack: unknown option -x", TRY_HELP], status=2, outputs=[]),
    dict(what="neither -o nor --replace", args=["A.TIM", "A.BMP"], files={"A.TIM": TIM4, "A.BMP": A_BMP},
         stdout=[], stderr=["timpack: say where the new file goes: -o DIR, --replace, or --patch FILE.ppf", TRY_HELP],
         status=2, outputs=[], after={"A.TIM": TIM4}),
    dict(what="both -o and --replace", args=["-o", "out", "--replace", "A.TIM", "A.BMP"], stdout=[],
         stderr=["timpack: --replace and -o cannot go together"], status=2, outputs=[]),
    dict(what="--patch with -o", args=["--patch", "p.ppf", "-o", "out", "A.TIM", "A.BMP"], stdout=[],
         stderr=["timpack: --patch and -o cannot go together"], status=2, outputs=[]),
    dict(what="--patch with --replace", args=["--replace", "--patch=p.ppf", "A.TIM", "A.BMP"], stdout=[],
         stderr=["timpack: --patch and --replace cannot go together"], status=2, outputs=[]),
    dict(what="--patch without its file", args=["A.TIM", "A.BMP", "--patch"], stdout=[],
         stderr=["timpack: option --patch needs a file"], status=2, outputs=[]),
    dict(what="--patch of a loose game file: refused, nothing written", args=["--patch", "p.ppf", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP},
         stdout=["A.TIM", "skipped: A.TIM: --patch writes a patch of a disc image: name a file inside one "
                 "(game.cue/DATA/BG.PAK)"], status=1, outputs=[], after={"A.TIM": TIM4}),
    dict(what="a game file without a BMP", args=["-o", "out", "A.TIM"], files={"A.TIM": TIM4}, stdout=[],
         stderr=["timpack: a game file and at least one BMP file are needed"], status=2, outputs=[]),
    dict(what="-o without its folder", args=["-o"], stdout=[], stderr=["timpack: option -o needs a folder"],
         status=2, outputs=[]),
    dict(what="an output folder that does not exist is made", args=["-o", "out/new", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP}, stdout=["A.TIM", "A.BMP"], status=0, outputs=["new"],
         after={"out/new/A.TIM": EDITED_TIM}),
    dict(what="options after the game file and the BMP files", args=["A.TIM", "A.BMP", "-v", "-o", "out"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP},
         stdout=["A.TIM", "A.BMP", "wrote {out}A.TIM (%d bytes, %d before, 1 of 1 pictures from BMP files)"
                 % (len(TIM4), len(TIM4))], status=0, outputs=["A.TIM"], after={"out/A.TIM": EDITED_TIM}),

    # --- putting back ----------------------------------------------------------
    dict(what="-o DIR: the new file under the game file's name", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP}, stdout=["A.TIM", "A.BMP"], status=0, outputs=["A.TIM"],
         after={"out/A.TIM": EDITED_TIM, "A.TIM": TIM4}),
    dict(what="--output=DIR, -v, and a name in other letter case",
         args=["-v", "--output=out", "A.TIM", "a.bmp"], files={"A.TIM": TIM4, "a.bmp": EDITED_BMP},
         stdout=["A.TIM", "a.bmp", "wrote {out}A.TIM (%d bytes, %d before, 1 of 1 pictures from BMP files)"
                 % (len(TIM4), len(TIM4))],
         status=0, outputs=["A.TIM"], after={"out/A.TIM": EDITED_TIM}),
    dict(what="--replace replaces the game file", args=["--replace", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP}, stdout=["A.TIM", "A.BMP"], status=0, outputs=[],
         after={"A.TIM": EDITED_TIM}),
    dict(what="an archive's pictures by number", args=["-o", "out", "ROOM.PAK", "ROOM01.BMP", "ROOM00.BMP"],
         files={"ROOM.PAK": ROOM, "ROOM00.BMP": EDITED_BMP, "ROOM01.BMP": C_BMP},
         stdout=["ROOM.PAK", "ROOM01.BMP", "ROOM00.BMP"], status=0, outputs=["ROOM.PAK"],
         after={"out/ROOM.PAK": archive([EDITED_TIM, TIM16])}),

    dict(what="BMP files by a pattern, in name order", args=["-o", "out", "ROOM.PAK", "room0?.bmp"],
         files={"ROOM.PAK": ROOM, "ROOM00.BMP": EDITED_BMP, "ROOM01.BMP": C_BMP},
         stdout=["ROOM.PAK", "ROOM00.BMP", "ROOM01.BMP"], status=0, outputs=["ROOM.PAK"],
         after={"out/ROOM.PAK": archive([EDITED_TIM, TIM16])}),
    dict(what="a folder: the files named for the game file's pictures", args=["-o", "out", "ROOM.PAK", "pics"],
         files={"ROOM.PAK": ROOM, "pics/ROOM00.BMP": EDITED_BMP, "pics/NOTES.TXT": b"x"},
         stdout=["ROOM.PAK", "pics/ROOM00.BMP"],
         stderr=["timpack: pics/NOTES.TXT is not named for a picture of ROOM.PAK: passed over"], status=0,
         outputs=["ROOM.PAK"], after={"out/ROOM.PAK": archive([EDITED_TIM, TIM16])},
         # Windows searches the pattern upper-cased, its folder too, as timconv does.
         windows=dict(stdout=["ROOM.PAK", "PICS\\ROOM00.BMP"],
                      stderr=["timpack: PICS\\NOTES.TXT is not named for a picture of ROOM.PAK: passed over"])),
    dict(what="a pattern that matches nothing", args=["-o", "out", "A.TIM", "X*.BMP"], files={"A.TIM": TIM4},
         stdout=["A.TIM"], stderr=["timpack: no file matches X*.BMP", NOTHING], status=1, outputs=[]),
    dict(what="a picture cut short goes back unchanged", args=["-o", "out", "CUT.TIM", "CUT.BMP"],
         files={"CUT.TIM": TIM4[:-2], "CUT.BMP": bmp(4, 2, 8, [[0, 1, 2, 3], [0, 0, 0, 0]], PALETTE)},
         stdout=["CUT.TIM", "CUT.BMP"], status=0, outputs=["CUT.TIM"], after={"out/CUT.TIM": TIM4[:-2]}),
    dict(what="a picture cut short, edited, goes back whole", args=["-o", "out", "CUT.TIM", "CUT.BMP"],
         files={"CUT.TIM": TIM4[:-2], "CUT.BMP": A_BMP},
         stdout=["CUT.TIM", "CUT.BMP"], status=0, outputs=["CUT.TIM"], after={"out/CUT.TIM": TIM4}),
    dict(what="a picture that runs on into the next entry goes back unchanged",
         args=["-o", "out", "RUN.PAK", "RUN00.BMP"], files={"RUN.PAK": RUN_ON, "RUN00.BMP": A_BMP},
         stdout=["RUN.PAK", "RUN00.BMP"], status=0, outputs=["RUN.PAK"], after={"out/RUN.PAK": RUN_ON}),
    dict(what="a picture that runs on into the next entry, changed within its own block",
         args=["-o", "out", "RUN.PAK", "RUN00.BMP"], files={"RUN.PAK": RUN_ON, "RUN00.BMP": EDITED_BMP},
         stdout=["RUN.PAK", "RUN00.BMP"], status=0, outputs=["RUN.PAK"], after={"out/RUN.PAK": RUN_ON_EDITED}),

    # --- refusals ------------------------------------------------------------------
    dict(what="a picture that runs on into the next entry, changed there",
         args=["-o", "out", "RUN.PAK", "RUN00.BMP"], files={"RUN.PAK": RUN_ON, "RUN00.BMP": LAST_ROW_BMP},
         stdout=["RUN.PAK", "RUN00.BMP",
                 "skipped: RUN00.BMP: the pixels of RUN00.BMP run on past its block into the entries after it, "
                 "and the BMP changes them"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="a BMP named after no picture", args=["-o", "out", "A.TIM", "B.BMP"],
         files={"A.TIM": TIM4, "B.BMP": A_BMP},
         stdout=["A.TIM", "B.BMP", "skipped: B.BMP: no picture of A.TIM is named B.BMP: its picture is A.BMP"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="a BMP named after no picture of an archive", args=["-o", "out", "ROOM.PAK", "ROOM2.BMP"],
         files={"ROOM.PAK": ROOM, "ROOM2.BMP": A_BMP},
         stdout=["ROOM.PAK", "ROOM2.BMP",
                 "skipped: ROOM2.BMP: no picture of ROOM.PAK is named ROOM2.BMP: its pictures are ROOM00.BMP to ROOM01.BMP"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="-k: a composite group cannot be put back; the rest goes in",
         args=["-k", "-o", "out", "ROOM.PAK", "ROOM02.BMP", "ROOM00.BMP"],
         files={"ROOM.PAK": SAMPLE_ROOM, "ROOM02.BMP": C_BMP, "ROOM00.BMP": ROOM00_BLANK},
         stdout=["ROOM.PAK", "ROOM02.BMP", "skipped: ROOM02.BMP: ROOM02.BMP is a composite group (entries 3 to 7), "
                 "flattened from several blocks: it cannot be put back; its base and sprite sheet can "
                 "(timconv --layers writes them as ROOM02_BASE.BMP and ROOM02_SPRITES.BMP)", "ROOM00.BMP"],
         status=1, outputs=["ROOM.PAK"]),
    dict(what="a name for a composite group's layer, of a picture that is none",
         args=["-o", "out", "ROOM.PAK", "ROOM00_BASE.BMP"],
         files={"ROOM.PAK": SAMPLE_ROOM, "ROOM00_BASE.BMP": ROOM00_BLANK},
         stdout=["ROOM.PAK", "ROOM00_BASE.BMP",
                 "skipped: ROOM00_BASE.BMP: ROOM00_BASE.BMP names the base of a composite group, and picture 00 is none"],
         stderr=["timpack: no picture was put back: nothing was written"], status=1, outputs=[]),
    dict(what="a name for a colour row that the picture lacks",
         args=["-o", "out", "ROOM.PAK", "ROOM00_P1.BMP"],
         files={"ROOM.PAK": SAMPLE_ROOM, "ROOM00_P1.BMP": ROOM00_BLANK},
         stdout=["ROOM.PAK", "ROOM00_P1.BMP",
                 "skipped: ROOM00_P1.BMP: ROOM00.BMP has 1 colour row: no picture is named ROOM00_P1.BMP"],
         stderr=["timpack: no picture was put back: nothing was written"], status=1, outputs=[]),
    dict(what="a BMP of another size", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": bmp(3, 2, 8, [[0, 1, 2], [1, 0, 3]], PALETTE)},
         stdout=["A.TIM", "A.BMP", "skipped: A.BMP: BMP of 3 x 2 pixels for A.BMP of 4 x 2"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="a 24-bit BMP for a palettised picture: colours decide", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": bmp(4, 2, 24, [[(0, 0, 0)] * 4] * 2)},
         stdout=["A.TIM", "A.BMP"], status=0, outputs=["A.TIM"], after={"out/A.TIM": TIM4[:-4] + bytes([0x33] * 4)}),
    dict(what="a palettised BMP for a 16-bit picture: its colours", args=["-o", "out", "C.TIM", "C.BMP"],
         files={"C.TIM": TIM16, "C.BMP": bmp(3, 2, 8, [[0, 0, 0]] * 2, [(0, 0, 0)])},
         stdout=["C.TIM", "C.BMP"], status=0, outputs=["C.TIM"], after={"out/C.TIM": tim16(3, 2, [0x8000] * 6)}),
    dict(what="indices past 16 whose colours the row holds", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": bmp(4, 2, 8, [[0, 1, 2, 3], [1, 16, 3, 2]], PALETTE * 2)},
         stdout=["A.TIM", "A.BMP"], status=0, outputs=["A.TIM"], after={"out/A.TIM": TIM4}),
    dict(what="--take-palette: an index past the 16 colours of a 4-bit picture",
         args=["--take-palette", "-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": bmp(4, 2, 8, [[0, 1, 2, 3], [1, 16, 3, 2]], PALETTE + [(8, 8, 8)] * 16)},
         stdout=["A.TIM", "A.BMP", "skipped: A.BMP: pixel (1, 1) has colour index 16, past the 16 colours "
                 "of the 4-bit picture A.BMP"], stderr=[NOTHING], status=1, outputs=[]),
    dict(what="a colour the row lacks", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": bmp(4, 2, 24, [[(8, 8, 8)] * 4] * 2)},
         stdout=["A.TIM", "A.BMP", "skipped: A.BMP: 1 colour of the BMP is not in the first colour row of A.BMP "
                 "(red 8, green 8, blue 8 at (0, 0)); to put the BMP's own colour table into the row, use --take-palette"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="all or nothing: a BMP refused keeps the game file", args=["--replace", "ROOM.PAK", "ROOM00.BMP", "ROOM01.BMP"],
         files={"ROOM.PAK": ROOM, "ROOM00.BMP": EDITED_BMP, "ROOM01.BMP": bmp(2, 2, 24, [[(0, 0, 0)] * 2] * 2)},
         stdout=["ROOM.PAK", "ROOM00.BMP", "ROOM01.BMP", "skipped: ROOM01.BMP: BMP of 2 x 2 pixels for ROOM01.BMP of 3 x 2"],
         stderr=["timpack: a BMP file was refused: nothing was written (-k puts the others in)"], status=1,
         outputs=[], after={"ROOM.PAK": ROOM}),
    dict(what="-n: every line, nothing written", args=["-n", "-v", "--replace", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP},
         stdout=["A.TIM", "A.BMP", "would write A.TIM (%d bytes, %d before, 1 of 1 pictures from BMP files)"
                 % (len(TIM4), len(TIM4))],
         stderr=["timpack: a dry run: nothing was written"], status=0, outputs=[], after={"A.TIM": TIM4}),
    dict(what="the game file and a BMP the wrong way round", args=["-o", "out", "A.BMP", "A.TIM"],
         files={"A.TIM": TIM4, "A.BMP": A_BMP},
         stdout=["A.BMP", "skipped: A.BMP: this is a BMP file, not a game file: the game file comes first"],
         status=1, outputs=[]),
    dict(what="an index past the BMP's palette", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": bmp(4, 2, 8, ROWS4, PALETTE[:3])},
         stdout=["A.TIM", "A.BMP", "skipped: A.BMP: pixel (2, 1) has colour index 3, past the palette's 3 colours"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="an OS/2 BMP (12-byte header) of the picture as it was", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": OS2_BMP}, stdout=["A.TIM", "A.BMP"], status=0, outputs=["A.TIM"],
         after={"out/A.TIM": TIM4}),
    dict(what="a BMP cut short", args=["-o", "out", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": A_BMP[:-5]},
         stdout=["A.TIM", "A.BMP", "skipped: A.BMP: pixel data is cut short: 8 bytes needed, 3 there"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="not a BMP file", args=["-o", "out", "A.TIM", "A.BMP"], files={"A.TIM": TIM4, "A.BMP": b"GIF89a"},
         stdout=["A.TIM", "A.BMP", "skipped: A.BMP: not a BMP file"], stderr=[NOTHING], status=1, outputs=[]),
    dict(what="a second BMP for the same picture", args=["-k", "-o", "out", "A.TIM", "A.BMP", "x/a.bmp"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP, "x/a.bmp": A_BMP},
         stdout=["A.TIM", "A.BMP", "x/a.bmp", "skipped: x/a.bmp: A.BMP was given already by A.BMP"],
         status=1, outputs=["A.TIM"], after={"out/A.TIM": EDITED_TIM},
         windows=dict(args=["-k", "-o", "out", "A.TIM", "A.BMP", "x\\a.bmp"],
                      stdout=["A.TIM", "A.BMP", "x\\a.bmp", "skipped: x\\a.bmp: A.BMP was given already by A.BMP"])),
    dict(what="the output would be the game file itself", args=["-o", ".", "A.TIM", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP},
         stdout=["A.TIM", "skipped: A.TIM: the output ./A.TIM is this file itself: choose another folder, or --replace"],
         status=1, outputs=[], after={"A.TIM": TIM4},
         windows=dict(stdout=["A.TIM", "skipped: A.TIM: the output .\\A.TIM is this file itself: "
                              "choose another folder, or --replace"])),
    dict(what="a BMP that cannot be opened ends the run", args=["-o", "out", "A.TIM", "no/A.BMP", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP}, stdout=["A.TIM", "no/A.BMP", "file open error![no/A.BMP]"],
         status=1, outputs=[],
         windows=dict(args=["-o", "out", "A.TIM", "no\\A.BMP", "A.BMP"],
                      stdout=["A.TIM", "no\\A.BMP", "file open error![no\\A.BMP]"])),
    dict(what="-k: it is reported and the run goes on", args=["-k", "-o", "out", "A.TIM", "no/A.BMP", "A.BMP"],
         files={"A.TIM": TIM4, "A.BMP": EDITED_BMP},
         stdout=["A.TIM", "no/A.BMP", "file open error![no/A.BMP]", "A.BMP"],
         status=1, outputs=["A.TIM"], after={"out/A.TIM": EDITED_TIM},
         windows=dict(args=["-k", "-o", "out", "A.TIM", "no\\A.BMP", "A.BMP"],
                      stdout=["A.TIM", "no\\A.BMP", "file open error![no\\A.BMP]", "A.BMP"])),
    dict(what="a game file that cannot be opened", args=["-o", "out", "NO.TIM", "A.BMP"],
         files={"A.BMP": A_BMP}, stdout=["NO.TIM", "file open error![NO.TIM]"], status=1, outputs=[]),
    dict(what="a game file of another kind", args=["-o", "out", "X.PNG", "X.BMP"],
         files={"X.PNG": b"\x89PNG\r\n\x1a\n" + bytes(24), "X.BMP": A_BMP},
         stdout=["X.PNG", "skipped: X.PNG: not a TIM image, packed block or archive: table length 20617 is over 1024"],
         status=1, outputs=[]),
    dict(what="a packed block that cannot be decoded: its reason, then the BMP's",
         args=["-o", "out", "BAD.TIM", "BAD.BMP"], files={"BAD.TIM": BAD_PACKED, "BAD.BMP": A_BMP},
         stdout=["BAD.TIM", "BAD.BMP", "skipped: BAD.TIM: packed block: single value 31 is not below 19",
                 "skipped: BAD.BMP: its packed block cannot be decoded (packed block: single value 31 is not below 19)"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="an archive with a damaged entry is not rebuilt", args=["-o", "out", "R.PAK", "R00.BMP"],
         files={"R.PAK": struct.pack("<II", 8, 4) + TIM4, "R00.BMP": A_BMP},
         stdout=["R.PAK", "skipped: R.PAK: entry 0: block size -4 is negative",
                 "skipped: R.PAK: the archive has damaged entries: it cannot be rebuilt"], status=1, outputs=[]),
    # The colour table's block length says 12, so the image block (and its
    # pixels) lie inside the colour words: putting back the colours would
    # overwrite the picture's own header. The check finds it.
    dict(what="a picture that would not come back as given is not written",
         args=["--take-palette", "-o", "out", "O.TIM", "O.BMP"],
         files={"O.TIM": struct.pack("<IIIHHHH", 0x10, 8, 12, 0, 0, 16, 1) + struct.pack("<IHHHH", 16, 0, 0, 1, 1)
                + bytes([0x10, 0x32]) + bytes(30),
                "O.BMP": bmp(4, 1, 8, [[0, 1, 2, 3]], [(8 * k, 8 * k, 8 * k) for k in range(16)])},
         stdout=["O.TIM", "O.BMP", "skipped: O.TIM: O.BMP would not convert to the BMP given: ..."],
         status=1, outputs=[], after={}),
    # The same overlap so made that the picture keeps its size: the line
    # names the first pixel that would not come back, what the file gives
    # there and what would come back, alike for a PNG and a BMP.
    dict(what="a PNG that would not come back as given: the first pixel that differs, with its alpha",
         args=["--take-palette", "-o", "out", "O.TIM", "O.PNG"],
         files={"O.TIM": OVERLAP_TIM, "O.PNG": png(4, 1, [[1, 0, 2, 3]], [rgba_of(w) for w in OVERLAP_WORDS])},
         stdout=["O.TIM", "O.PNG",
                 "skipped: O.TIM: O.PNG would not convert to the PNG given: pixel (0, 0) would be red 128, green 0, "
                 "blue 0, alpha 255 (colour word 0x0010); the PNG's is red 0, green 0, blue 0, alpha 0 (colour word "
                 "0x0000); nothing was written"],
         status=1, outputs=[], after={"O.TIM": OVERLAP_TIM}),
    dict(what="a BMP that would not come back as given: the first pixel that differs",
         args=["--take-palette", "-o", "out", "O.TIM", "O.BMP"],
         files={"O.TIM": OVERLAP_TIM, "O.BMP": bmp(4, 1, 8, [[1, 0, 2, 3]], [rgba_of(w)[:3] for w in OVERLAP_WORDS])},
         stdout=["O.TIM", "O.BMP",
                 "skipped: O.TIM: O.BMP would not convert to the BMP given: pixel (0, 0) would be red 128, green 0, "
                 "blue 0; the BMP's is red 0, green 0, blue 0; nothing was written"],
         status=1, outputs=[], after={"O.TIM": OVERLAP_TIM}),

    # --- alpha: PNG files, a 32-bit BMP's alpha mask ------------------------------
    dict(what="a 32-bit BMP with an alpha mask: alpha decides each colour word, as a PNG's",
         args=["-o", "out", "C.TIM", "C.BMP"], files={"C.TIM": TIM16, "C.BMP": bmp32(3, 2, ALPHA_ROWS)},
         stdout=["C.TIM", "C.BMP"], status=0, outputs=["C.TIM"],
         after={"out/C.TIM": tim16(3, 2, [0x801F, 0x0000, 0x7C00, 0xFFFF, 0x8000, 0x0421])}),
    dict(what="a 32-bit BMP without an alpha mask: its fourth byte is not read, colours decide",
         args=["-o", "out", "C.TIM", "C.BMP"], files={"C.TIM": TIM16, "C.BMP": bmp32(3, 2, ALPHA_ROWS, False)},
         stdout=["C.TIM", "C.BMP"], status=0, outputs=["C.TIM"], after={"out/C.TIM": TIM16}),
    dict(what="a colour row's PNG: its colours and their alpha go into that row",
         args=["-o", "out", "BG.TIM", "BG_P1.PNG"], files={"BG.TIM": BG_TIM, "BG_P1.PNG": BG_P1_PNG},
         stdout=["BG.TIM", "BG_P1.PNG"], status=0, outputs=["BG.TIM"],
         after={"out/BG.TIM": tim_indexed_rows(8, [CLUT, ROW1_EDITED], 1, 2, [0x10, 0x32, 0x01, 0x23])}),
    dict(what="a colour row's PNG with other pixels: refused, naming the first",
         args=["-o", "out", "BG.TIM", "BG_P1.PNG"],
         files={"BG.TIM": BG_TIM, "BG_P1.PNG": png(4, 2, [[0, 1, 2, 3], [1, 0, 3, 3]], [rgba_of(w) for w in ROW1])},
         stdout=["BG.TIM", "BG_P1.PNG", "skipped: BG_P1.PNG: pixel (3, 1) has colour index 3, the picture's 2: a "
                 "colour row's PNG changes only its colours, pixels are edited in BG.PNG"],
         stderr=[NOTHING], status=1, outputs=[]),
    dict(what="a composite group's PNG: refused, pointing to its layers' PNG files",
         args=["-o", "out", "ROOM.PAK", "ROOM02.PNG"],
         files={"ROOM.PAK": SAMPLE_ROOM, "ROOM02.PNG": png(64, 48, [[(0, 0, 0, 0)] * 64] * 48)},
         stdout=["ROOM.PAK", "ROOM02.PNG", "skipped: ROOM02.PNG: ROOM02.PNG is a composite group (entries 3 to 7), "
                 "flattened from several blocks: it cannot be put back; its base and sprite sheet can "
                 "(timconv -f png --layers writes them as ROOM02_BASE.PNG and ROOM02_SPRITES.PNG)"],
         stderr=[NOTHING], status=1, outputs=[]),
]


def check(case, status, out_lines, err_lines, outputs, read_work, substitutions):
    """The differences between what a run did and what the case expects."""
    problems = []
    if status != case["status"]:
        problems.append("exit status %d, expected %d" % (status, case["status"]))
    if "stdout_first" in case:
        if not out_lines or out_lines[0] != case["stdout_first"]:
            problems.append("standard output %r does not begin with %r" % (out_lines[:1], case["stdout_first"]))
    elif case.get("stdout") is not None:
        expected = [fill(line, substitutions) for line in case["stdout"]]
        same = len(expected) == len(out_lines) and all(
            got.startswith(want[:-3]) if want.endswith("...") else got == want
            for got, want in zip(out_lines, expected))
        if not same:
            problems.append("standard output %r, expected %r" % (out_lines, expected))
    problem = lacks_in_order("standard error", err_lines, case.get("stderr", []), substitutions)
    if problem:
        problems.append(problem)
    if sorted(outputs) != sorted(case["outputs"]):
        problems.append("files in out/ %r, expected %r" % (sorted(outputs), sorted(case["outputs"])))
    for name, content in case.get("after", {}).items():
        if read_work(name) != content:
            problems.append("%s does not hold the bytes expected" % name)
    return problems
