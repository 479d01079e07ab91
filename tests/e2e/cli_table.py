"""The command-line cases of timconv as one table, run end to end on the
Linux build (cli_cases.py, through CTest) and, where a case applies there,
on the Windows build under Wine (tests/windows/e2e.py).

Every case runs in a sandbox of its own: the program in bin/, the case's
files in work/ (the current folder), and an empty folder work/out/. A case says:

  args       the arguments
  files      {name: bytes} under work/ ("/" separates folders)
  folders    folders to make under work/
  stdout     the exact lines on standard output, or
  stdout_has lines that standard output must hold (in this order)
  stderr     lines that standard error must hold, in this order
  stderr_only  True: and nothing else
  merged     True: standard error goes into standard output's pipe (Linux):
             `stdout` and `stderr` then both hold all the lines, in order
  quiet      True: standard error must be empty
  status     the exit status
  outputs    the names of the BMP and PNG files in out/ (with "-o out") or bin/
  where      "out" or "bin": which folder `outputs` lists (default "out")
  windows    False: Linux only; or a dict of keys that differ on Windows
  setup      names of extra steps the runner knows: "fifo", "dangling",
             "blocked_a", "read_only_out", "read_only_bin", "newline_name"

In the lines, {out} stands for the output folder as the program prints it
("out/" or "out\\"), {bin} for the program's folder with its separator.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import archive, tim16, tim_indexed, tim_indexed_rows  # noqa: E402
from table_checks import fill, for_platform, lacks_in_order  # noqa: E402,F401

# A 4-bit picture of 4 x 2 pixels, an 8-bit one of 6 x 2 and a 16-bit one
# of 3 x 2.
TIM4 = tim_indexed(8, [0x001F] * 16, 1, 2, [0x10, 0x01, 0x11, 0x00])
TIM8 = tim_indexed(9, [(k * 389) & 0x7FFF for k in range(256)], 3, 2, [k * 41 & 255 for k in range(12)])
TIM16 = tim16(3, 2, [0x001F, 0x03E0, 0x7C00, 0x7FFF, 0x8000, 0x0421])
EMPTY = tim16(0, 0, [])
# A palette block: identifier 0x11, flags 2, a colour table of 256 words.
CLUT_BLOCK = bytes([0x11, 0, 0, 0, 2, 0, 0, 0]) + (12 + 512).to_bytes(4, "little") + bytes(4) + \
    (256).to_bytes(2, "little") + (1).to_bytes(2, "little") + bytes(512)
WIDE_EMPTY = tim16(8, 0, [])
CUT = TIM16[:20 + 5]  # 5 of the 12 pixel bytes
PNG = b"\x89PNG\r\n\x1a\n" + bytes(24)


ROOM = archive([TIM4, TIM8])
# A 4-bit picture of 4 x 2 with three colour rows.
ROWS3 = tim_indexed_rows(8, [[(r * 16 + k) * 97 & 0x7FFF for k in range(16)] for r in range(3)], 1, 2,
                         [0x10, 0x32, 0x54, 0x76])
SAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
SAMPLE_NAMES = ["CHECKER.TIM", "PACKED.TIM", "RINGS.TIM", "ROOM.PAK", "TITLE.TIM"]


def sample(name):
    with open(os.path.join(SAMPLES, name), "rb") as f:
        return f.read()


def damaged_archive():
    """An archive whose entry 1 starts past the end of the file."""
    pak = bytearray(archive([TIM4, CLUT_BLOCK, TIM8, TIM16]))
    pak[4:8] = (0x9000).to_bytes(4, "little")
    return bytes(pak)


def row(*cells):
    """One line of timconv -l: its cells between tabs."""
    return "\t".join(str(c) for c in cells)


LIST_HEADER = row("number", "entry", "kind", "size", "rows", "transparent", "stp", "stored", "decoded", "name")
USAGE_FIRST = "Usage: timconv [OPTION]... PATTERN..."
TRY_HELP = "Try 'timconv --help'."

CASES = [
    # --- options -------------------------------------------------------------
    dict(what="-h prints the usage", args=["-h"], stdout_has=[USAGE_FIRST, "  -o, --output DIR   write the BMP files into DIR (made if need be)"],
         quiet=True, status=0, outputs=[]),
    dict(what="--help prints the usage and ignores the rest", args=["--help", "-x", "A.TIM"],
         files={"A.TIM": TIM4}, stdout_has=[USAGE_FIRST], quiet=True, status=0, outputs=[], where="bin"),
    dict(what="--version", args=["--version"], stdout=["timconv {version}"], quiet=True, status=0, outputs=[]),
    dict(what="an unknown short option", args=["-x", "A.TIM"], files={"A.TIM": TIM4}, stdout=[],
         stderr=["timconv: unknown option -x", TRY_HELP], status=2, outputs=[], where="bin"),
    dict(what="an unknown letter among short options", args=["-vq", "A.TIM"], files={"A.TIM": TIM4}, stdout=[],
         stderr=["timconv: unknown option -q", TRY_HELP], status=2, outputs=[], where="bin"),
    dict(what="an unknown long option", args=["--frobnicate"], stdout=[],
         stderr=["timconv: unknown option --frobnicate", TRY_HELP], status=2, outputs=[]),
    dict(what="a lone dash is no option", args=["-"], stdout=[],
         stderr=["timconv: unknown option -", TRY_HELP], status=2, outputs=[]),
    dict(what="-o without its folder", args=["-o"], stdout=[],
         stderr=["timconv: option -o needs a folder", TRY_HELP], status=2, outputs=[]),
    dict(what="--output without its folder", args=["--output"], stdout=[],
         stderr=["timconv: option --output needs a folder", TRY_HELP], status=2, outputs=[]),
    dict(what="-f with a format it does not write", args=["-f", "gif", "A.TIM"], files={"A.TIM": TIM4}, stdout=[],
         stderr=["timconv: unknown format gif: bmp or png", TRY_HELP], status=2, outputs=[], where="bin"),
    dict(what="--format without its format", args=["A.TIM", "--format"], files={"A.TIM": TIM4}, stdout=[],
         stderr=["timconv: option --format needs a format (bmp or png)", TRY_HELP], status=2, outputs=[],
         where="bin"),
    dict(what="-f png writes a PNG file and no BMP file", args=["-o", "out", "-fPNG", "A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM"], quiet=True, status=0, outputs=["A.PNG"]),
    dict(what="--format=bmp, the default", args=["--format=bmp", "-o", "out", "A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM"], quiet=True, status=0, outputs=["A.BMP"]),
    dict(what="-o DIR", args=["-o", "out", "A.TIM"], files={"A.TIM": TIM4}, stdout=["A.TIM"], quiet=True,
         status=0, outputs=["A.BMP"]),
    dict(what="--output DIR", args=["--output", "out", "A.TIM"], files={"A.TIM": TIM4}, stdout=["A.TIM"],
         quiet=True, status=0, outputs=["A.BMP"]),
    dict(what="--output=DIR", args=["--output=out", "A.TIM"], files={"A.TIM": TIM4}, stdout=["A.TIM"],
         quiet=True, status=0, outputs=["A.BMP"]),
    dict(what="-oDIR and a folder given with its separator", args=["-oout/", "A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM"], quiet=True, status=0, outputs=["A.BMP"],
         windows=dict(args=["-oout\\", "A.TIM"])),
    dict(what="an output folder that does not exist is made, its parents too",
         args=["-v", "-o", "out/new/deeper", "A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM", "wrote {out}new/deeper/A.BMP (4 x 2, 4-bit)"], quiet=True, status=0, outputs=[],
         windows=dict(args=["-v", "-o", "out\\new\\deeper", "A.TIM"],
                      stdout=["A.TIM", "wrote {out}new\\deeper\\A.BMP (4 x 2, 4-bit)"])),
    dict(what="an output folder that is a file", args=["-o", "A.TIM", "A.TIM"], files={"A.TIM": TIM4},
         stdout=[], stderr=["timconv: output folder A.TIM is not a folder"], status=1, outputs=[], where="bin"),
    dict(what="-v: a line for every BMP written", args=["-v", "-o", "out", "A.TIM", "ROOM.PAK", "C.TIM"],
         files={"A.TIM": TIM4, "ROOM.PAK": ROOM, "C.TIM": TIM16},
         stdout=["A.TIM", "wrote {out}A.BMP (4 x 2, 4-bit)", "ROOM.PAK", "wrote {out}ROOM00.BMP (4 x 2, 4-bit)",
                 "wrote {out}ROOM01.BMP (6 x 2, 8-bit)", "C.TIM", "wrote {out}C.BMP (3 x 2, 24-bit)"],
         quiet=True, status=0, outputs=["A.BMP", "C.BMP", "ROOM00.BMP", "ROOM01.BMP"]),
    dict(what="short options together", args=["-vko", "out", "A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM", "wrote {out}A.BMP (4 x 2, 4-bit)"], quiet=True, status=0, outputs=["A.BMP"]),
    dict(what="options anywhere, also after the patterns", args=["A.TIM", "-v", "-o", "out"],
         files={"A.TIM": TIM4}, stdout=["A.TIM", "wrote {out}A.BMP (4 x 2, 4-bit)"], quiet=True, status=0,
         outputs=["A.BMP"]),
    dict(what="-- ends the options", args=["-o", "out", "--", "-v.TIM"], files={"-v.TIM": TIM4},
         stdout=["-v.TIM"], quiet=True, status=0, outputs=["-v.BMP"]),
    dict(what="without -o the BMP files go next to the program", args=["A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM"], quiet=True, status=0, outputs=["A.BMP"], where="bin"),

    # --- -l, --list: a table of what converting writes, nothing written -------------
    dict(what="--list of the samples", args=["--list", "-o", "out"] + SAMPLE_NAMES,
         files={name: sample(name) for name in SAMPLE_NAMES},
         stdout=[LIST_HEADER,
                 "CHECKER.TIM", row("-", "-", "TIM 4-bit", "32 x 32", 1, 1, 0, 576, "-", "CHECKER.BMP"),
                 "PACKED.TIM", row("-", "-", "packed TIM 8-bit", "128 x 96", 1, 0, 0, 5116, 12832, "PACKED.BMP"),
                 "RINGS.TIM", row("-", "-", "TIM 8-bit", "64 x 64", 1, 0, 0, 4640, "-", "RINGS.BMP"),
                 "ROOM.PAK",
                 row("00", 0, "TIM 4-bit", "32 x 32", 1, 1, 0, 576, "-", "ROOM00.BMP"),
                 row("-", 1, "palette block", "-", 1, 0, 0, 532, "-", "-"),
                 row("01", 2, "packed TIM 16-bit", "96 x 64", "-", 0, 0, 256, 12308, "ROOM01.BMP"),
                 row("02", "3-7", "composite group", "64 x 48", "-", 0, 0, 1264, 4672, "ROOM02.BMP"),
                 row("03", 8, "TIM 8-bit", "32 x 32", 1, 0, 0, 1568, "-", "ROOM03.BMP"),
                 "TITLE.TIM", row("-", "-", "TIM 16-bit", "96 x 64", "-", 0, 0, 12308, "-", "TITLE.BMP")],
         quiet=True, status=0, outputs=[]),
    dict(what="-l: transparent and STP colour words counted, and no file written next to the program",
         args=["-l", "A.TIM", "B.TIM", "C.TIM"], files={"A.TIM": TIM4, "B.TIM": TIM8, "C.TIM": TIM16},
         stdout=[LIST_HEADER, "A.TIM", row("-", "-", "TIM 4-bit", "4 x 2", 1, 0, 0, 68, "-", "A.BMP"),
                 "B.TIM", row("-", "-", "TIM 8-bit", "6 x 2", 1, 1, 0, 556, "-", "B.BMP"),
                 "C.TIM", row("-", "-", "TIM 16-bit", "3 x 2", "-", 0, 1, 32, "-", "C.BMP")],
         quiet=True, status=0, outputs=[], where="bin"),
    dict(what="--list of a damaged archive: its refusal as converting prints it, the other entries listed",
         args=["--list", "-o", "out", "D.PAK"], files={"D.PAK": damaged_archive()},
         stdout=[LIST_HEADER, "D.PAK", "skipped: D.PAK: entry 1: start 36864 is past the end of the file (1204 bytes)",
                 row("00", 0, "TIM 4-bit", "4 x 2", 1, 0, 0, 1188, "-", "D00.BMP"),
                 row("-", 1, "other", "-", "-", "-", "-", "-", "-", "-"),
                 row("01", 2, "TIM 8-bit", "6 x 2", 1, 1, 0, 556, "-", "D01.BMP"),
                 row("02", 3, "TIM 16-bit", "3 x 2", "-", 0, 1, 32, "-", "D02.BMP")],
         quiet=True, status=1, outputs=[]),
    dict(what="--list: refused pictures name no file; a name taken earlier in the run is refused as converting does",
         args=["--list", "-o", "out", "Z.TIM", "CUT.TIM", "PIC.PNG", "ROOM.PAK", "ROOM01.TIM"],
         files={"Z.TIM": EMPTY, "CUT.TIM": CUT, "PIC.PNG": PNG, "ROOM.PAK": ROOM, "ROOM01.TIM": TIM16},
         stdout=[LIST_HEADER, "Z.TIM", "skipped: Z.TIM: picture of 0 x 0 pixels is empty",
                 row("-", "-", "TIM 16-bit", "0 x 0", "-", 0, 0, 20, "-", "-"),
                 "CUT.TIM", row("-", "-", "TIM 16-bit", "3 x 2", "-", 0, 0, 25, "-", "CUT.BMP"),
                 "skipped: CUT.TIM: pixel data is cut short: 12 bytes needed, 5 there; the rest was written as zero",
                 "PIC.PNG",
                 "skipped: PIC.PNG: not a TIM image, packed block or archive: table length 20617 is over 1024",
                 "ROOM.PAK", row("00", 0, "TIM 4-bit", "4 x 2", 1, 0, 0, 68, "-", "ROOM00.BMP"),
                 row("01", 1, "TIM 8-bit", "6 x 2", 1, 1, 0, 556, "-", "ROOM01.BMP"),
                 "ROOM01.TIM", "skipped: ROOM01.TIM: ROOM01.BMP was already written from ROOM.PAK in this run",
                 row("-", "-", "TIM 16-bit", "3 x 2", "-", 0, 1, 32, "-", "-")],
         quiet=True, status=1, outputs=[]),
    dict(what="--list --palettes --layers -f png: a line for every file converting writes, each named",
         args=["--list", "--palettes", "--layers", "-f", "png", "-o", "out", "ROOM.PAK", "BG.TIM", "R.PAK"],
         files={"ROOM.PAK": sample("ROOM.PAK"), "BG.TIM": ROWS3, "R.PAK": archive([TIM4, ROWS3])},
         stdout=[LIST_HEADER, "ROOM.PAK",
                 row("00", 0, "TIM 4-bit", "32 x 32", 1, 1, 0, 576, "-", "ROOM00.PNG"),
                 row("-", 1, "palette block", "-", 1, 0, 0, 532, "-", "-"),
                 row("01", 2, "packed TIM 16-bit", "96 x 64", "-", 0, 0, 256, 12308, "ROOM01.PNG"),
                 row("02", "3-7", "composite group", "64 x 48", "-", 0, 0, 1264, 4672, "ROOM02.PNG"),
                 row("02", 3, "base layer", "64 x 48", "-", "-", "-", "-", "-", "ROOM02_BASE.PNG"),
                 row("02", 4, "sprite sheet", "16 x 32", "-", "-", "-", "-", "-", "ROOM02_SPRITES.PNG"),
                 row("03", 8, "TIM 8-bit", "32 x 32", 1, 0, 0, 1568, "-", "ROOM03.PNG"),
                 "BG.TIM", row("-", "-", "TIM 4-bit", "4 x 2", 3, 1, 0, 132, "-", "BG.PNG"),
                 row("-", "-", "colour row 1", "4 x 2", "-", 0, 0, "-", "-", "BG_P1.PNG"),
                 row("-", "-", "colour row 2", "4 x 2", "-", 0, 0, "-", "-", "BG_P2.PNG"),
                 "R.PAK", row("00", 0, "TIM 4-bit", "4 x 2", 1, 0, 0, 68, "-", "R00.PNG"),
                 row("01", 1, "TIM 4-bit", "4 x 2", 3, 1, 0, 132, "-", "R01.PNG"),
                 row("01", 1, "colour row 1", "4 x 2", "-", 0, 0, "-", "-", "R01_P1.PNG"),
                 row("01", 1, "colour row 2", "4 x 2", "-", 0, 0, "-", "-", "R01_P2.PNG")],
         quiet=True, status=0, outputs=[]),
    dict(what="--list --palettes: a colour row's name taken earlier in the run is refused as converting does",
         args=["-l", "--palettes", "BG_P1.TIM", "BG.TIM"], files={"BG_P1.TIM": TIM4, "BG.TIM": ROWS3},
         stdout=[LIST_HEADER, "BG_P1.TIM", row("-", "-", "TIM 4-bit", "4 x 2", 1, 0, 0, 68, "-", "BG_P1.BMP"),
                 "BG.TIM", row("-", "-", "TIM 4-bit", "4 x 2", 3, 1, 0, 132, "-", "BG.BMP"),
                 "skipped: BG.TIM: BG_P1.BMP was already written from BG_P1.TIM in this run",
                 row("-", "-", "colour row 1", "4 x 2", "-", 0, 0, "-", "-", "-"),
                 row("-", "-", "colour row 2", "4 x 2", "-", 0, 0, "-", "-", "BG_P2.BMP")],
         quiet=True, status=1, outputs=[], where="bin"),
    dict(what="--palettes: converting refuses that name alike and writes the other rows",
         args=["-v", "--palettes", "-o", "out", "BG_P1.TIM", "BG.TIM"], files={"BG_P1.TIM": TIM4, "BG.TIM": ROWS3},
         stdout=["BG_P1.TIM", "wrote {out}BG_P1.BMP (4 x 2, 4-bit)", "BG.TIM", "wrote {out}BG.BMP (4 x 2, 4-bit)",
                 "skipped: BG.TIM: BG_P1.BMP was already written from BG_P1.TIM in this run",
                 "wrote {out}BG_P2.BMP (4 x 2, 4-bit)"],
         quiet=True, status=1, outputs=["BG.BMP", "BG_P1.BMP", "BG_P2.BMP"]),
    dict(what="--list leaves the output folder alone: a file named by -o is no error",
         args=["--list", "-o", "A.TIM", "A.TIM"], files={"A.TIM": TIM4},
         stdout=[LIST_HEADER, "A.TIM", row("-", "-", "TIM 4-bit", "4 x 2", 1, 0, 0, 68, "-", "A.BMP")],
         quiet=True, status=0, outputs=[], where="bin"),

    # --- --palettes, --layers: more BMP files of a picture ------------------------------
    dict(what="--palettes: a BMP for each colour row after the first, in the archive and alone",
         args=["-v", "--palettes", "-o", "out", "BG.TIM", "R.PAK"], files={"BG.TIM": ROWS3, "R.PAK": archive([TIM4, ROWS3])},
         stdout=["BG.TIM", "wrote {out}BG.BMP (4 x 2, 4-bit)", "wrote {out}BG_P1.BMP (4 x 2, 4-bit)",
                 "wrote {out}BG_P2.BMP (4 x 2, 4-bit)", "R.PAK", "wrote {out}R00.BMP (4 x 2, 4-bit)",
                 "wrote {out}R01.BMP (4 x 2, 4-bit)", "wrote {out}R01_P1.BMP (4 x 2, 4-bit)",
                 "wrote {out}R01_P2.BMP (4 x 2, 4-bit)"],
         quiet=True, status=0,
         outputs=["BG.BMP", "BG_P1.BMP", "BG_P2.BMP", "R00.BMP", "R01.BMP", "R01_P1.BMP", "R01_P2.BMP"]),
    dict(what="-f png with --palettes and --layers: PNG files of each colour row and of a group's layers",
         args=["-v", "-f", "png", "--palettes", "--layers", "-o", "out", "BG.TIM", "ROOM.PAK"],
         files={"BG.TIM": ROWS3, "ROOM.PAK": sample("ROOM.PAK")},
         stdout=["BG.TIM", "wrote {out}BG.PNG (4 x 2, 4-bit)", "wrote {out}BG_P1.PNG (4 x 2, 4-bit)",
                 "wrote {out}BG_P2.PNG (4 x 2, 4-bit)", "ROOM.PAK", "wrote {out}ROOM00.PNG (32 x 32, 4-bit)",
                 "wrote {out}ROOM01.PNG (96 x 64, 32-bit)", "wrote {out}ROOM02.PNG (64 x 48, 32-bit)",
                 "wrote {out}ROOM02_BASE.PNG (64 x 48, 8-bit)", "wrote {out}ROOM02_SPRITES.PNG (16 x 32, 8-bit)",
                 "wrote {out}ROOM03.PNG (32 x 32, 8-bit)"],
         quiet=True, status=0,
         outputs=["BG.PNG", "BG_P1.PNG", "BG_P2.PNG", "ROOM00.PNG", "ROOM01.PNG", "ROOM02.PNG", "ROOM02_BASE.PNG",
                  "ROOM02_SPRITES.PNG", "ROOM03.PNG"]),
    dict(what="without --palettes, one BMP of a picture with colour rows", args=["-o", "out", "BG.TIM"],
         files={"BG.TIM": ROWS3}, stdout=["BG.TIM"], quiet=True, status=0, outputs=["BG.BMP"]),
    dict(what="--layers: a composite group's base and sprite sheet as BMP files of their own",
         args=["-v", "--layers", "-o", "out", "ROOM.PAK"], files={"ROOM.PAK": sample("ROOM.PAK")},
         stdout=["ROOM.PAK", "wrote {out}ROOM00.BMP (32 x 32, 4-bit)", "wrote {out}ROOM01.BMP (96 x 64, 24-bit)",
                 "wrote {out}ROOM02.BMP (64 x 48, 24-bit)", "wrote {out}ROOM02_BASE.BMP (64 x 48, 8-bit)",
                 "wrote {out}ROOM02_SPRITES.BMP (16 x 32, 8-bit)", "wrote {out}ROOM03.BMP (32 x 32, 8-bit)"],
         quiet=True, status=0,
         outputs=["ROOM00.BMP", "ROOM01.BMP", "ROOM02.BMP", "ROOM02_BASE.BMP", "ROOM02_SPRITES.BMP", "ROOM03.BMP"]),

    # --- no silent success ---------------------------------------------------------
    dict(what="a name that matches no file", args=["-o", "out", "TITEL.TIM"], files={"TITLE.TIM": TIM4},
         stdout=[], stderr=["timconv: no file matches TITEL.TIM"], status=1, outputs=[]),
    dict(what="a name in another case is the file under the name its folder gives", args=["-o", "out", "title.tim"],
         files={"TITLE.TIM": TIM4}, stdout=["TITLE.TIM"], quiet=True, status=0, outputs=["TITLE.BMP"]),
    dict(what="a name matches the files whose names differ from it in case only", args=["-o", "out", "a.tim"],
         files={"a.tim": TIM4, "A.TIM": TIM8}, stdout=["A.TIM", "a.tim"], quiet=True, status=0,
         outputs=["A.BMP", "a.BMP"], windows=False),
    dict(what="a wildcard that matches no file", args=["-o", "out", "nosuch*", "A.TIM"], files={"A.TIM": TIM4},
         stdout=["A.TIM"], stderr=["timconv: no file matches nosuch*"], status=1, outputs=["A.BMP"]),
    dict(what="a folder named without wildcards stands for its files", args=["-o", "out", "sub"],
         files={"sub/A.TIM": TIM4, "sub/B.TIM": TIM8, "sub/deeper/C.TIM": TIM16}, stdout=["sub/A.TIM", "sub/B.TIM"],
         quiet=True, status=0, outputs=["A.BMP", "B.BMP"],
         windows=dict(stdout=["SUB\\A.TIM", "SUB\\B.TIM"])),
    dict(what="a folder that a wildcard matches is skipped", args=["-o", "out", "su*"],
         files={"sub/A.TIM": TIM4}, stdout=[], stderr=["timconv: no file matches su*"], status=1, outputs=[]),
    dict(what="a FIFO that matches is skipped, not read", args=["-o", "out", "*.TIM"], files={"A.TIM": TIM4},
         setup=["fifo"], stdout=["A.TIM"], stderr=["timconv: F.TIM is not a regular file: skipped"], status=0,
         outputs=["A.BMP"], windows=False),
    dict(what="a FIFO named alone is noted once, and the argument converted nothing", args=["-o", "out", "F.TIM"],
         setup=["fifo"], stdout=[], stderr=["timconv: F.TIM is not a regular file: skipped"], stderr_only=True,
         status=1, outputs=[], windows=False),
    dict(what="an empty folder converts nothing", args=["-o", "out", "empty"], folders=["empty"], stdout=[],
         stderr=["timconv: no file matches empty"], stderr_only=True, status=1, outputs=[]),
    dict(what="an empty file holds no picture: one note", args=["-o", "out", "E.BIN"], files={"E.BIN": b""},
         stdout=["E.BIN"], stderr=["timconv: E.BIN holds no picture"], stderr_only=True, status=0, outputs=[]),
    dict(what="an archive of palette blocks only holds no picture", args=["-o", "out", "P.PAK"],
         files={"P.PAK": archive([CLUT_BLOCK, CLUT_BLOCK])}, stdout=["P.PAK"],
         stderr=["timconv: P.PAK holds no picture"], stderr_only=True, status=0, outputs=[]),
    dict(what="no argument and no terminal", args=[], stdout=[], stderr=[USAGE_FIRST], status=1, outputs=[],
         windows=False),
    dict(what="only options and no terminal", args=["-o", "out"], stdout=[], stderr=[USAGE_FIRST], status=1,
         outputs=[], windows=False),

    # --- no silent loss ------------------------------------------------------------
    dict(what="two inputs with one base name: the first is kept", args=["-o", "out", "face.v1.tim", "face.v2.final.tim"],
         files={"face.v1.tim": TIM4, "face.v2.final.tim": TIM8},
         stdout=["face.v1.tim", "face.v2.final.tim",
                 "skipped: face.v2.final.tim: face.BMP was already written from face.v1.tim in this run"],
         status=1, outputs=["face.BMP"], check_size={"face.BMP": 118 + 8}),
    dict(what="a single file with the name of an archive's picture", args=["-o", "out", "ROOM.PAK", "ROOM01.TIM"],
         files={"ROOM.PAK": ROOM, "ROOM01.TIM": TIM16},
         stdout=["ROOM.PAK", "ROOM01.TIM",
                 "skipped: ROOM01.TIM: ROOM01.BMP was already written from ROOM.PAK in this run"],
         status=1, outputs=["ROOM00.BMP", "ROOM01.BMP"], check_size={"ROOM01.BMP": 1078 + 2 * 8}),
    dict(what="names that differ in case only: two files on POSIX, one name on Windows",
         args=["-o", "out", "x.tim", "X.PAK"], files={"x.tim": TIM4, "X.PAK": TIM8},
         stdout=["x.tim", "X.PAK"], quiet=True, status=0, outputs=["X.BMP", "x.BMP"],
         windows=dict(stdout=["x.tim", "X.PAK", "skipped: X.PAK: X.BMP was already written from x.tim in this run"],
                      status=1, outputs=["x.BMP"], quiet=False)),
    dict(what="a picture of 0 x 0 pixels", args=["-o", "out", "Z.TIM", "A.TIM"], files={"Z.TIM": EMPTY, "A.TIM": TIM4},
         stdout=["Z.TIM", "skipped: Z.TIM: picture of 0 x 0 pixels is empty", "A.TIM"], status=1,
         outputs=["A.BMP"]),
    dict(what="a picture of 8 x 0 pixels", args=["-o", "out", "W.TIM"], files={"W.TIM": WIDE_EMPTY},
         stdout=["W.TIM", "skipped: W.TIM: picture of 8 x 0 pixels is empty"], status=1, outputs=[]),
    dict(what="pixel data cut short is written and said so", args=["-o", "out", "CUT.TIM"], files={"CUT.TIM": CUT},
         stdout=["CUT.TIM",
                 "skipped: CUT.TIM: pixel data is cut short: 12 bytes needed, 5 there; the rest was written as zero"],
         status=1, outputs=["CUT.BMP"]),
    dict(what="a file that is no picture file says so", args=["-o", "out", "PIC.PNG"], files={"PIC.PNG": PNG},
         stdout=["PIC.PNG", "skipped: PIC.PNG: not a TIM image, packed block or archive: table length 20617 is over 1024"],
         status=1, outputs=[]),
    dict(what="a control character in a name is shown as ?", args=["-o", "out", "*.TIM"], setup=["newline_name"],
         stdout=["a?skipped: x.TIM"], quiet=True, status=0, outputs=["a\nskipped: x.BMP"], windows=False),
    dict(what="an input that cannot be opened ends the run", args=["-o", "out", "A.TIM", "B.TIM", "C.TIM"],
         files={"A.TIM": TIM4, "C.TIM": TIM8}, setup=["dangling"],
         stdout=["A.TIM", "B.TIM", "file open error![B.TIM]"], stderr=["timconv: No such file or directory"],
         status=1, outputs=["A.BMP"], windows=False),
    dict(what="-k: an input that cannot be opened, and the run goes on", args=["-k", "-o", "out", "A.TIM", "B.TIM", "C.TIM"],
         files={"A.TIM": TIM4, "C.TIM": TIM8}, setup=["dangling"],
         stdout=["A.TIM", "B.TIM", "file open error![B.TIM]", "C.TIM"], stderr=["timconv: No such file or directory"],
         status=1, outputs=["A.BMP", "C.BMP"], windows=False),
    dict(what="an output that cannot be created ends the run", args=["-o", "out", "A.TIM", "C.TIM"],
         files={"A.TIM": TIM4, "C.TIM": TIM16}, setup=["blocked_a"],
         stdout=["A.TIM", "file create errror.[{out}A.BMP]"], stderr=["timconv: Is a directory"], status=1,
         outputs=["A.BMP"], windows=dict(stderr=[])),
    dict(what="-k: an output that cannot be created, and the run goes on", args=["-k", "-o", "out", "A.TIM", "C.TIM"],
         files={"A.TIM": TIM4, "C.TIM": TIM16}, setup=["blocked_a"],
         stdout=["A.TIM", "file create errror.[{out}A.BMP]", "C.TIM"], stderr=["timconv: Is a directory"], status=1,
         outputs=["A.BMP", "C.BMP"], windows=dict(stderr=[])),
    dict(what="a read-only output folder", args=["-o", "out", "C.TIM"], files={"C.TIM": TIM16},
         setup=["read_only_out"], stdout=["C.TIM", "file create error![{out}C.BMP]"],
         stderr=["timconv: Permission denied"], status=1, outputs=[], windows=False, no_hint=True),
    dict(what="a create error in a log of both streams: the reason after the line it explains",
         args=["-o", "out", "C.TIM"], files={"C.TIM": TIM16}, setup=["read_only_out"], merged=True,
         stdout=["C.TIM", "file create error![{out}C.BMP]", "timconv: Permission denied"],
         stderr=["C.TIM", "file create error![{out}C.BMP]", "timconv: Permission denied"],
         status=1, outputs=[], windows=False),
    dict(what="the program's folder read-only: a hint to use -o", args=["C.TIM"], files={"C.TIM": TIM16},
         setup=["read_only_bin"], stdout=["C.TIM", "file create error![{bin}C.BMP]"],
         stderr=["timconv: Permission denied",
                 "timconv: the program's folder cannot be written; choose an output folder with -o DIR"],
         status=1, outputs=[], where="bin", windows=False),
]


def check(case, status, out_lines, err_lines, outputs, sizes, substitutions):
    """The differences between what a run did and what the case expects."""
    problems = []
    if status != case["status"]:
        problems.append("exit status %d, expected %d" % (status, case["status"]))
    if "stdout" in case:
        expected = [fill(line, substitutions) for line in case["stdout"]]
        if out_lines != expected:
            problems.append("standard output %r, expected %r" % (out_lines, expected))
    for name, lines, wanted in (("standard output", out_lines, case.get("stdout_has", [])),
                                ("standard error", err_lines, case.get("stderr", []))):
        problem = lacks_in_order(name, lines, wanted, substitutions)
        if problem:
            problems.append(problem)
    if case.get("quiet") and err_lines:
        problems.append("standard error %r, expected nothing" % err_lines)
    if case.get("stderr_only") and len(err_lines) != len(case.get("stderr", [])):
        problems.append("standard error %r, expected only %r" % (err_lines, case.get("stderr", [])))
    if case.get("no_hint") and any("-o DIR" in line for line in err_lines):
        problems.append("a hint to use -o although -o was given: %r" % err_lines)
    if sorted(outputs) != sorted(case["outputs"]):
        problems.append("BMP and PNG files %r, expected %r" % (sorted(outputs), sorted(case["outputs"])))
    for name, size in case.get("check_size", {}).items():
        if sizes.get(name) != size:
            problems.append("%s has %r bytes, expected %d" % (name, sizes.get(name), size))
    return problems
