#!/usr/bin/env python3
"""End-to-end tests of timconv.exe under Wine, side by side with the Linux
build on the same inputs.

Each case runs both programs, each copied into a bin directory of its own
(outputs go next to the executable) and started in a work directory that
holds the same fixtures. It checks the Windows console bytes (lines end in
CR LF) and exit status, the output file names, and that every BMP file is
byte for byte the one the Linux build writes.

Usage: e2e.py --wine WINE --exe timconv.exe --linux timconv --timpack timpack.exe
              [--linux-timpack timpack] [--locpath DIR]

It also runs timpack's command-line table (tests/e2e/timpack_table.py) on
timpack.exe, and puts the samples back with timpack.exe after timconv.exe
took them out. PNG files (-f png, through the Windows Imaging Component)
must show what the Linux build's show (libpng), read by Pillow: mode,
palette, transparency, every pixel's colour and alpha; timpack.exe takes
them back, and the Linux build's, byte for byte, and an edited one as its
colours and alpha say. With --palettes and --layers every colour row's and
layer's PNG of timconv.exe shows what the Linux build's shows, and both go
back byte for byte through timpack.exe. PNG files that ImageMagick saves
again (PNG8, PNG24, PNG32, PNG48, interlaced, and a 32-bit BMP with alpha)
give timpack.exe what they give the Linux build's timpack (--linux-timpack).

WINEPREFIX must name a started prefix (tests/windows/run.sh makes one).
--locpath is a directory holding a compiled ja_JP.UTF-8 locale (localedef);
with it the Japanese-name cases run under a Japanese Windows code page.
"""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from tim_images import archive, tim16, tim_indexed, tim_indexed_rows  # noqa: E402
from tools_at_hand import IMAGEMAGICK, own_gimp_settings, which  # noqa: E402
import cli_table  # noqa: E402
import timpack_table  # noqa: E402

GIMP = which("gimp-console", "gimp")

# --- Fixtures: TIM images and archives -------------------------------------


def tim4(seed):
    clut = [(seed * 7 + k * 1057) & 0x7FFF for k in range(16)]
    # 3 units (12 pixels) wide, 3 rows: rows need padding in the BMP.
    return tim_indexed(8, clut, 3, 3, [(seed + k * 37) & 255 for k in range(18)])


def tim8(seed):
    clut = [(seed * 13 + k * 389) & 0x7FFF for k in range(256)]
    return tim_indexed(9, clut, 3, 2, [(seed + k * 91) & 255 for k in range(12)])


def rgb(seed):
    width, height = 3, 2
    return tim16(width, height, [(seed * 977 + k * 4099) & 0xFFFF for k in range(width * height)])


def clut_block():
    return struct.pack("<IIIHHHH", 0x11, 2, 12 + 512, 0, 0, 256, 1) + bytes(512)


# The Japanese names: 0x83 0x63 is "ツ" in Shift_JIS, and its second byte is
# 'c'. Upper-cased byte by byte it would become 0x83 0x43, "イ".
TSU = "\u30c4"
KATAKANA_I = "\u30a4"
# 0x83 0x5C is "ソ": its second byte is a backslash.
SO = "\u30bd"

FIXTURES = {
    "A.TIM": tim4(1),
    "b.tim": tim8(2),
    "C.Tim": rgb(3),
    "PACK.DAT": archive([tim4(4), clut_block(), tim8(5), bytes([0x33] * 28),
                         archive([tim8(6)]), rgb(7)]),
    "Data/Bg01.tim": tim8(8),
    "Data/bg02.TIM": tim4(9),
    "Data/other.tim": rgb(10),
    "Data/Sub/x1.tim": rgb(11),
    "Data/Sub/Deep/y.tim": rgb(12),
    # Refused inputs: a table length over 1024, and one longer than the file.
    "refuse/BAD.PAK": struct.pack("<HH", 1032, 0) + bytes(8),
    "refuse/SHORT.PAK": struct.pack("<I", 16) + bytes(4),
    "open/A.TIM": tim4(13),
    "open/C.TIM": tim4(14),
    "jp/" + TSU + ".tim": tim8(15),
    "jp/" + KATAKANA_I + ".tim": tim4(16),
    "jp/" + SO + "a.tim": tim8(17),
}


def build_tree(root):
    for name, content in FIXTURES.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    # A socket: through Wine listed like a file that cannot be opened.
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(os.path.join(root, "open", "B.TIM"))
    listener.close()


def windows_path(unix_path):
    """Wine's drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


# --- Running both programs --------------------------------------------------


class Side:
    """One program in its own bin directory, with its own copy of the tree."""

    def __init__(self, root, program, name, command):
        self.bin = os.path.join(root, "bin")
        self.work = os.path.join(root, "work")
        os.makedirs(self.bin)
        self.exe = os.path.join(self.bin, name)
        shutil.copy(program, self.exe)
        build_tree(self.work)
        self.command = command

    def outputs(self):
        """Output names (bytes, as on disk) and contents."""
        names = sorted(n for n in os.listdir(self.bin.encode()) if n.upper().endswith(b".BMP"))
        contents = {}
        for name in names:
            path = os.path.join(self.bin.encode(), name)
            contents[name] = open(path, "rb").read() if os.path.isfile(path) else None
        return contents

    def clear(self):
        for name in os.listdir(self.bin):
            path = os.path.join(self.bin, name)
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif name.upper().endswith(".BMP"):
                os.remove(path)

    def run(self, arguments, subdirectory="", env=None):
        process = subprocess.run(self.command(self.exe) + list(arguments),
                                 cwd=os.path.join(self.work, subdirectory), env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=60)
        return process.returncode, process.stdout


def encode(value):
    return value if isinstance(value, bytes) else value.encode("utf-8")


def console(lines):
    """What the Windows program prints: Shift_JIS lines ending in CR LF."""
    return b"".join(line.encode("cp932") + b"\r\n" for line in lines)


# --- The cases ----------------------------------------------------------------


def cases(win, linux, japanese_env):
    win_work = windows_path(win.work)
    win_bin = windows_path(win.bin)
    return [
        dict(what="TIM images of each depth, mixed-case names", args=["*.tim"],
             lines=["A.TIM", "b.tim", "C.Tim"], outputs=["A.BMP", "C.BMP", "b.BMP"],
             same_console=True),
        dict(what="archive with mixed entries and its picture numbers", args=["PACK.DAT"],
             lines=["PACK.DAT"], outputs=["PACK00.BMP", "PACK01.BMP", "PACK02.BMP"],
             same_console=True),
        dict(what="backslash directory part, searched upper-cased",
             args=["data\\bg*.tim"], linux_args=["Data/bg*.tim"],
             lines=["DATA\\Bg01.tim", "DATA\\bg02.TIM"], outputs=["Bg01.BMP", "bg02.BMP"]),
        dict(what="slash directory part", args=["data/sub/X*.TIM"],
             linux_args=["Data/Sub/X*.TIM"], lines=["DATA/SUB/x1.tim"], outputs=["x1.BMP"]),
        dict(what="mixed separators; directories among the matches are skipped",
             args=["Data\\Sub/*"], linux_args=["Data/Sub/*"],
             lines=["DATA\\SUB/x1.tim"], outputs=["x1.BMP"]),
        dict(what="drive letter and full path", args=[win_work + "\\data\\bg01.tim"],
             linux_args=[linux.work + "/Data/BG01.TIM"],
             lines=[(win_work + "\\DATA\\").upper() + "Bg01.tim"], outputs=["Bg01.BMP"]),
        # A runtime that expanded wildcards would pass "A.TIM" and so on,
        # without the drive.
        dict(what="drive-relative pattern, not expanded by the runtime", args=["Z:*.TIM"],
             linux_args=["*.TIM"], lines=["Z:A.TIM", "Z:b.tim", "Z:C.Tim"],
             outputs=["A.BMP", "C.BMP", "b.BMP"]),
        # "nothing" converts nothing: status 1.
        dict(what="every argument is a pattern", args=["b.tim", "nothing", "A.TIM"],
             lines=["b.tim", "A.TIM"], outputs=["A.BMP", "b.BMP"], status=1, same_console=True),
        dict(what="nothing to convert", args=["dat?", "none*.tim", "missing\\*.tim"],
             linux_args=["Dat?", "none*.tim", "missing/*.tim"],
             lines=[], outputs=[], status=1, same_console=True),
        dict(what="refused archives", args=["*.PAK"], subdirectory="refuse",
             lines=["BAD.PAK", "skipped: BAD.PAK: not a TIM image, packed block or archive: table length 1032 is over 1024",
                    "SHORT.PAK", "skipped: SHORT.PAK: not a TIM image, packed block or archive: "
                    "table length 16 is longer than the file (8 bytes)"],
             outputs=[], status=1, same_console=True),
        # The socket is no regular file for the Linux build, which skips it;
        # through Wine it is a file that cannot be opened.
        dict(what="a file that cannot be opened ends the run", args=["*.TIM"],
             subdirectory="open", lines=["A.TIM", "B.TIM", "file open error![B.TIM]"],
             outputs=["A.BMP"], status=1, linux_status=0),
        dict(what="an 8-bit output that cannot be created", args=["b.tim", "A.TIM"],
             blocked="b.BMP", lines=["b.tim", "file create errror.[%s\\b.BMP]" % win_bin],
             outputs=["b.BMP"], status=1),
        dict(what="a 24-bit output that cannot be created", args=["C.TIM", "A.TIM"],
             blocked="C.BMP", lines=["C.Tim", "file create error![%s\\C.BMP]" % win_bin],
             outputs=["C.BMP"], status=1),
        dict(what="Japanese name whose second byte is a letter", args=[TSU + ".tim"],
             subdirectory="jp", env=japanese_env, lines=[TSU + ".tim"],
             outputs=[TSU + ".BMP"]),
        dict(what="Japanese name whose second byte is a backslash", args=[SO + "*.tim"],
             subdirectory="jp", env=japanese_env, lines=[SO + "a.tim"],
             outputs=[SO + "a.BMP"]),
    ]


def report(what, problems):
    """Prints one case's outcome; True when it passed."""
    if problems:
        print("FAILED: %s" % what)
        for problem in problems:
            print("    " + problem)
        return False
    print("ok: %s" % what)
    return True


def run_table_case(wine, exe, version, case):
    """One case of the command-line table on timconv.exe, in a sandbox."""
    root = tempfile.mkdtemp(prefix="timconv-wine-cli-")
    try:
        bin_dir, work = os.path.join(root, "bin"), os.path.join(root, "work")
        out = os.path.join(work, "out")
        for folder in (bin_dir, work, out):
            os.makedirs(folder)
        shutil.copy(exe, os.path.join(bin_dir, "timconv.exe"))
        for name, content in case.get("files", {}).items():
            path = os.path.join(work, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        for folder in case.get("folders", []):
            os.makedirs(os.path.join(work, folder), exist_ok=True)
        if "blocked_a" in case.get("setup", []):
            os.mkdir(os.path.join(out, "A.BMP"))
        process = subprocess.run([wine, os.path.join(bin_dir, "timconv.exe")] + case["args"], cwd=work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 timeout=60)
        listed = out if case.get("where", "out") == "out" else bin_dir
        outputs = [n for n in os.listdir(listed) if n.upper().endswith((".BMP", ".PNG"))]
        sizes = {n: os.path.getsize(os.path.join(listed, n)) for n in outputs
                 if os.path.isfile(os.path.join(listed, n))}
        # Wine may add lines of its own on standard error: only the
        # program's lines are looked at.
        err_lines = [line for line in process.stderr.decode("cp932", "replace").splitlines()
                     if line.startswith(("timconv", "Usage", "  ", "Try 'timconv"))]
        problems = cli_table.check(case, process.returncode,
                                   process.stdout.decode("cp932", "replace").splitlines(), err_lines,
                                   outputs, sizes,
                                   {"out": "out\\", "bin": windows_path(bin_dir) + "\\", "version": version})
        if process.stdout and not process.stdout.endswith(b"\r\n"):
            problems.append("console lines do not end in CR LF: %r" % process.stdout[-20:])
        leftovers = [n for n in os.listdir(listed) if n.endswith(".tmp")]
        if leftovers:
            problems.append("temporary files left: %r" % leftovers)
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def run_timpack_case(wine, exe, version, case):
    """One case of timpack's table on timpack.exe, in a sandbox."""
    root = tempfile.mkdtemp(prefix="timpack-wine-cli-")
    try:
        work = os.path.join(root, "work")
        out = os.path.join(work, "out")
        os.makedirs(out)
        for name, content in case.get("files", {}).items():
            path = os.path.join(work, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        process = subprocess.run([wine, exe] + case["args"], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

        def read_work(name):
            path = os.path.join(work, name)
            return open(path, "rb").read() if os.path.isfile(path) else None

        err_lines = [line for line in process.stderr.decode("cp932", "replace").splitlines()
                     if line.startswith(("timpack", "Usage", "  ", "Try 'timpack"))]
        problems = timpack_table.check(case, process.returncode,
                                       process.stdout.decode("cp932", "replace").splitlines(), err_lines,
                                       os.listdir(out), read_work, {"out": "out\\", "version": version})
        if process.stdout and not process.stdout.endswith(b"\r\n"):
            problems.append("console lines do not end in CR LF: %r" % process.stdout[-20:])
        leftovers = [n for folder in (work, out) for n in os.listdir(folder) if n.endswith(".tmp")]
        if leftovers:
            problems.append("temporary files left: %r" % leftovers)
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def samples_round_trip(wine, timconv_exe, timpack_exe):
    """The samples taken out by timconv.exe and put back unchanged by
    timpack.exe: every file that has a picture to put back comes back byte
    for byte, its packed blocks packed again by the Windows build."""
    samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
    root = tempfile.mkdtemp(prefix="timpack-wine-samples-")
    problems = []
    try:
        taken, back = os.path.join(root, "bmp"), os.path.join(root, "back")
        os.makedirs(taken)
        os.makedirs(back)
        names = sorted(os.listdir(samples))
        for name in names:
            shutil.copy(os.path.join(samples, name), os.path.join(root, name))
        subprocess.run([wine, timconv_exe, "-o", "bmp"] + names, cwd=root, stdout=subprocess.DEVNULL, timeout=60)
        for name in names:
            stem = name.split(".")[0]
            bmps = ["bmp\\" + b for b in sorted(os.listdir(taken)) if b.startswith(stem)
                    and b != "ROOM02.BMP"]  # the composite cannot go back
            process = subprocess.run([wine, timpack_exe, "-o", "back", name] + bmps, cwd=root,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
            if process.returncode != 0:
                problems.append("%s: status %d: %r" % (name, process.returncode, process.stdout))
            elif open(os.path.join(back, name), "rb").read() != open(os.path.join(samples, name), "rb").read():
                problems.append("%s does not come back byte for byte" % name)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def png_pictures(wine, timconv_exe, linux_exe, timpack_exe):
    """PNG files of timconv.exe and of the Linux build: the same pictures
    with the same alpha, and timpack.exe takes both back."""
    try:
        from PIL import Image
    except ImportError:
        return ["Pillow is not installed (Debian: python3-pil)"]
    clut = [0x0000, 0x8000, 0x801F, 0x03E0, 0xFC00, 0x7FFF, 0x0421, 0x8842] + [k * 2049 & 0xFFFF for k in range(8)]
    words = [0x0000, 0x8000, 0x7FFF, 0xFFFF, 0x801F] + [(k * 4099 + 7) & 0xFFFF for k in range(23)]
    greys = [0x0000, 0x8000] + [(g | g << 5 | g << 10) | (0x8000 if k % 2 else 0)
                                for k, g in enumerate(range(1, 31, 2))] + [0x7FFF]
    games = {"P4.TIM": tim_indexed(8, clut, 3, 3, [(k * 37 + 11) & 255 for k in range(6 * 3)]),
             "P8.TIM": tim_indexed(9, clut * 16, 3, 2, [(k * 91 + 3) & 255 for k in range(6 * 2)]),
             "P16.TIM": tim16(7, 4, words), "GREY.TIM": tim16(6, 3, greys[:18])}
    root = tempfile.mkdtemp(prefix="timconv-wine-png-")
    problems = []
    try:
        for name, data in games.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(root, "win"))
        os.makedirs(os.path.join(root, "linux"))
        subprocess.run([wine, timconv_exe, "-f", "png", "-o", "win"] + list(games), cwd=root,
                       stdout=subprocess.DEVNULL, timeout=60)
        subprocess.run([linux_exe, "-f", "png", "-o", "linux"] + list(games), cwd=root, stdout=subprocess.DEVNULL,
                       timeout=60)
        for name, data in games.items():
            png = name.replace(".TIM", ".PNG")
            paths = [os.path.join(root, side, png) for side in ("win", "linux")]
            if not all(os.path.exists(p) for p in paths):
                problems.append("%s: written by %r" % (png, [os.path.exists(p) for p in paths]))
                continue
            a, b = Image.open(paths[0]), Image.open(paths[1])
            if (a.mode, a.size, a.info.get("transparency")) != (b.mode, b.size, b.info.get("transparency")):
                problems.append("%s: %r, the Linux build's %r" % (png, (a.mode, a.info.get("transparency")),
                                                                   (b.mode, b.info.get("transparency"))))
            if a.mode == "P" and (list(a.getdata()) != list(b.getdata()) or a.getpalette() != b.getpalette()):
                problems.append("%s: indices or palette differ from the Linux build's" % png)
            if list(a.convert("RGBA").getdata()) != list(b.convert("RGBA").getdata()):
                problems.append("%s: colours or alpha differ from the Linux build's" % png)
            for side in ("win", "linux"):
                back = os.path.join(root, "back-" + side)
                process = subprocess.run([wine, timpack_exe, "-o", "back-" + side, name, side + "\\" + png],
                                         cwd=root, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
                if process.returncode != 0:
                    problems.append("timpack.exe %s of %s: status %d: %r" % (png, side, process.returncode,
                                                                            process.stdout))
                elif open(os.path.join(back, name), "rb").read() != data:
                    problems.append("timpack.exe: %s of %s does not come back byte for byte" % (png, side))
        # An edited 16-bit picture: transparent, opaque black, alpha between.
        image = Image.open(os.path.join(root, "linux", "P16.PNG")).convert("RGBA")
        for xy, rgba in {(5, 0): (200, 40, 80, 0), (6, 0): (0, 0, 0, 255), (0, 1): (248, 0, 0, 100)}.items():
            image.putpixel(xy, rgba)
        os.makedirs(os.path.join(root, "edited"))
        image.save(os.path.join(root, "edited", "P16.PNG"))
        process = subprocess.run([wine, timpack_exe, "-o", "back-edited", "P16.TIM", "edited\\P16.PNG"], cwd=root,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        expected = list(words)
        expected[5], expected[6], expected[7] = 0x0000, 0x8000, 0x801F
        if process.returncode != 0:
            problems.append("timpack.exe, edited P16.PNG: status %d: %r" % (process.returncode, process.stdout))
        else:
            new = open(os.path.join(root, "back-edited", "P16.TIM"), "rb").read()
            got = list(struct.unpack_from("<28H", new, 20))
            if got != expected:
                problems.append("timpack.exe, edited P16.PNG: words %r, expected %r" % (got[:8], expected[:8]))
        # Grey with alpha (back byte for byte) and 16-bit grey without it
        # (every pixel opaque), as Pillow saves them.
        grey = Image.open(os.path.join(root, "linux", "GREY.PNG"))
        os.makedirs(os.path.join(root, "la"))
        os.makedirs(os.path.join(root, "i16"))
        grey.convert("RGBA").convert("LA").save(os.path.join(root, "la", "GREY.PNG"))
        wide = Image.new("I;16", grey.size)
        wide.putdata([v * 257 for v in grey.convert("L").getdata()])
        wide.save(os.path.join(root, "i16", "GREY.PNG"))
        opaque = []
        for v in grey.convert("L").getdata():
            five = min(31, (v + 4) // 8)
            opaque.append(five * 0x421 if five else 0x8000)
        for folder_name, expected_words in (("la", greys[:18]), ("i16", opaque)):
            process = subprocess.run([wine, timpack_exe, "-o", "back-" + folder_name, "GREY.TIM",
                                      folder_name + "\\GREY.PNG"], cwd=root, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, timeout=60)
            if process.returncode != 0:
                problems.append("timpack.exe, %s GREY.PNG: status %d" % (folder_name, process.returncode))
                continue
            new = open(os.path.join(root, "back-" + folder_name, "GREY.TIM"), "rb").read()
            got = list(struct.unpack_from("<18H", new, 20))
            if got != expected_words:
                problems.append("timpack.exe, %s GREY.PNG: words %r, expected %r" % (folder_name, got[:6],
                                                                                    expected_words[:6]))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def same_png(path, linux_path, what, problems):
    """Whether the PNG at `path` decodes, through Pillow, as the Linux
    build's at `linux_path`: mode, size, transparency, palette and indices,
    every pixel's colour and alpha."""
    from PIL import Image
    a, b = Image.open(path), Image.open(linux_path)
    if (a.mode, a.size, a.info.get("transparency")) != (b.mode, b.size, b.info.get("transparency")):
        problems.append("%s: %r, the Linux build's %r" % (what, (a.mode, a.size, a.info.get("transparency")),
                                                           (b.mode, b.size, b.info.get("transparency"))))
        return False
    if a.mode == "P" and (list(a.getdata()) != list(b.getdata()) or a.getpalette() != b.getpalette()):
        problems.append("%s: indices or palette differ from the Linux build's" % what)
        return False
    if list(a.convert("RGBA").getdata()) != list(b.convert("RGBA").getdata()):
        problems.append("%s: colours or alpha differ from the Linux build's" % what)
        return False
    return True


def png_rows_and_layers(wine, timconv_exe, linux_exe, timpack_exe):
    """-f png with --palettes and --layers on timconv.exe and on the Linux
    build: the same files, decoding to the same pictures; timpack.exe takes
    every one of them back, both builds', byte for byte."""
    try:
        import PIL  # noqa: F401
    except ImportError:
        return ["Pillow is not installed (Debian: python3-pil)"]
    samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
    row = [0x0000, 0x8000, 0x801F, 0x03E0, 0xFC00, 0x7FFF, 0x0421, 0x8842] + [k * 2049 & 0xFFFF for k in range(8)]
    rows4 = [row, [(w ^ 0x5AB5) & 0xFFFF for w in row], [0x0000] + [(k * 2113 + 9) & 0xFFFF for k in range(15)]]
    rows8 = [row * 16, [(k * 389 + 5) & 0xFFFF for k in range(256)]]
    games = {"ROWS.PAK": archive([tim_indexed_rows(8, rows4, 3, 3, [(k * 37 + 11) & 255 for k in range(18)]),
                                  tim_indexed_rows(9, rows8, 3, 2, [(k * 91 + 3) & 255 for k in range(12)]),
                                  tim16(3, 2, [0x0000, 0x8000, 0x7FFF, 0xFFFF, 0x801F, 0x0421])])}
    for name in ("ROOM.PAK", "PACKED.TIM"):
        games[name] = open(os.path.join(samples, name), "rb").read()
    root = tempfile.mkdtemp(prefix="timconv-wine-png-parts-")
    problems = []
    try:
        for name, data in games.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        options = ["-f", "png", "--palettes", "--layers"]
        for side, command in (("win", [wine, timconv_exe]), ("linux", [linux_exe])):
            os.makedirs(os.path.join(root, side))
            process = subprocess.run(command + options + ["-o", side] + list(games), cwd=root,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
            if process.returncode != 0:
                problems.append("%s build: status %d: %r" % (side, process.returncode, process.stdout))
        names = sorted(os.listdir(os.path.join(root, "win")))
        linux_names = sorted(os.listdir(os.path.join(root, "linux")))
        wanted = {"ROWS00_P1.PNG", "ROWS00_P2.PNG", "ROWS01_P1.PNG", "ROOM02_BASE.PNG", "ROOM02_SPRITES.PNG",
                  "PACKED.PNG"}
        if names != linux_names or not wanted <= set(names):
            problems.append("timconv.exe wrote %r, the Linux build %r" % (names, linux_names))
        for name in names:
            if name in linux_names:
                same_png(os.path.join(root, "win", name), os.path.join(root, "linux", name), name, problems)
        for side in ("win", "linux"):
            for game in games:
                stem = game.split(".")[0]
                given = [side + "\\" + n for n in names if n.startswith(stem)]
                back = "back-" + side
                process = subprocess.run([wine, timpack_exe, "-o", back, game] + given, cwd=root,
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
                path = os.path.join(root, back, game)
                if process.returncode != 0 or not os.path.exists(path):
                    problems.append("timpack.exe %s with the %s build's PNG files: status %d: %r" % (
                        game, side, process.returncode, process.stdout))
                elif open(path, "rb").read() != games[game]:
                    problems.append("timpack.exe: %s does not come back byte for byte from the %s build's PNG files"
                                    % (game, side))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def raw_mode2(iso, bin_path, cue):
    """The .iso's sectors as raw Mode 2 Form 1 sectors and a cue sheet (no
    EDC or ECC, which the reader does not check; tests/e2e/disc_read.py
    reads images with valid ones)."""
    with open(iso, "rb") as f:
        cooked = f.read()
    def bcd(value):
        return (value // 10) << 4 | value % 10
    with open(bin_path, "wb") as out:
        for number in range(len(cooked) // 2048):
            frames = number + 150
            header = b"\x00" + b"\xff" * 10 + b"\x00" + bytes(
                [bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75), 2])
            out.write(header + b"\x00\x00\x08\x00" * 2 + cooked[number * 2048:(number + 1) * 2048] + bytes(280))
    with open(cue, "w") as f:
        f.write('FILE "%s" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n' % os.path.basename(bin_path))


def disc_images(wine, exe, linux_exe):
    """timconv.exe through an .iso and a cue sheet of raw sectors made of the
    samples in folders (genisoimage): the same outputs in the same folders
    as the Linux build, with '\\' or '/' inside the image."""
    if not shutil.which("genisoimage"):
        return ["genisoimage is missing"] if os.environ.get("CI") == "true" else None
    problems = []
    root = tempfile.mkdtemp(prefix="timconv-wine-disc-")
    try:
        samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
        tree = os.path.join(root, "tree")
        for folder in ("DATA/SUB", "PICS"):
            os.makedirs(os.path.join(tree, folder))
        for name in sorted(os.listdir(samples)):
            shutil.copy(os.path.join(samples, name),
                        os.path.join(tree, "DATA", "SUB" if name.endswith(".PAK") else "", name))
        shutil.copy(os.path.join(samples, "RINGS.TIM"), os.path.join(tree, "PICS", "TITLE.TIM"))
        iso = os.path.join(root, "game.iso")
        subprocess.run(["genisoimage", "-quiet", "-XA", "-o", iso, tree], check=True, capture_output=True)
        raw_mode2(iso, os.path.join(root, "game.bin"), os.path.join(root, "game.cue"))

        def tree_of(folder):
            found = {}
            for top, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(top, name)
                    found[os.path.relpath(path, folder).replace(os.sep, "/")] = open(path, "rb").read()
            return found

        for image, inside, win_inside in (("game.iso", "", ""), ("game.cue", "", ""),
                                          ("game.cue", "/data/*.tim", "\\data\\*.tim"),
                                          ("game.iso", "/DATA/SUB", "/data/sub")):
            what = image + (inside or " (the whole disc)")
            win_out, linux_out = os.path.join(root, "win-out"), os.path.join(root, "linux-out")
            for folder in (win_out, linux_out):
                shutil.rmtree(folder, ignore_errors=True)
            win = subprocess.run([wine, exe, "-o", windows_path(win_out), windows_path(os.path.join(root, image))
                                  + win_inside], capture_output=True, timeout=120)
            linux = subprocess.run([linux_exe, "-o", linux_out, os.path.join(root, image) + inside],
                                   capture_output=True, timeout=60)
            win_tree, linux_tree = tree_of(win_out), tree_of(linux_out)
            if win.returncode != linux.returncode:
                problems.append("%s: exit status %d, the Linux build's %d" % (what, win.returncode, linux.returncode))
            if not linux_tree or win_tree != linux_tree:
                problems.append("%s: outputs %s, the Linux build's %s" % (what, sorted(win_tree), sorted(linux_tree)))
            if image == "game.cue" and not inside and b"game.cue\\DATA\\SUB\\ROOM.PAK\r\n" not in win.stdout:
                problems.append("%s: the console names the disc's files with '\\': %r" % (what, win.stdout[:300]))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def gimp_saves(root, games):
    """timconv's PNG files of `games` saved again by GIMP's batch mode, as
    GIMP opened them (g0) and converted to RGB (g1), in one GIMP run: the
    (game, folder, file, how) of each."""
    own_gimp_settings(root)
    commands, saved = [], []
    for k, rgb in enumerate((False, True)):
        folder = "g%d" % k
        os.makedirs(os.path.join(root, folder), exist_ok=True)
        for name in games:
            stem = name.split(".")[0]
            source = os.path.join(root, stem + ".PNG")
            target = os.path.join(root, folder, stem + ".PNG")
            convert = "(if (not (= (car (gimp-image-base-type image)) RGB)) (gimp-image-convert-rgb image)) " \
                if rgb else ""
            commands += ["-b", '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))) %s'
                         '(file-png-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) '
                         '"%s" "%s" 0 9 0 0 0 0 0))' % (source, source, convert, target, target)]
            saved.append((name, folder, stem + ".PNG", "GIMP's PNG" + (" as RGB" if rgb else "")))
    subprocess.run([GIMP, "-i", "-d", "-f", "--batch-interpreter=plug-in-script-fu-eval"] + commands +
                   ["-b", "(gimp-quit 0)"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)
    return saved


def png_saved_by_editors(wine, linux_exe, timpack_exe, linux_timpack):
    """timconv's PNGs saved again by ImageMagick and by GIMP's batch mode:
    timpack.exe writes what the Linux build's timpack writes, or refuses as
    it does."""
    if IMAGEMAGICK is None or linux_timpack is None:
        return []
    clut = [0x0000, 0x8000, 0x801F, 0x03E0, 0xFC00, 0x7FFF, 0x0421, 0x8842] + [k * 2049 & 0xFFFF for k in range(8)]
    games = {"M4.TIM": tim_indexed(8, clut, 3, 3, [(k * 37 + 11) & 255 for k in range(18)]),
             "M16.TIM": tim16(7, 4, [0x0000, 0x8000, 0x7FFF, 0xFFFF, 0x801F] + [(k * 4099 + 7) & 0xFFFF
                                                                            for k in range(23)])}
    saves = ["PNG8:", "PNG24:", "PNG32:", "PNG48:", "-interlace PNG PNG32:", "BMP:"]
    root = tempfile.mkdtemp(prefix="timpack-wine-magick-")
    problems = []
    try:
        for name, data in games.items():
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        subprocess.run([linux_exe, "-f", "png", "-o", root] + [os.path.join(root, n) for n in games],
                       stdout=subprocess.DEVNULL, timeout=60)
        saved = []
        for k, how in enumerate(saves):
            for name in games:
                stem = name.split(".")[0]
                folder = "m%d" % k
                os.makedirs(os.path.join(root, folder), exist_ok=True)
                target = stem + (".BMP" if how == "BMP:" else ".PNG")
                words = how.split()
                subprocess.run([IMAGEMAGICK, os.path.join(root, stem + ".PNG")] + words[:-1] +
                               [words[-1] + os.path.join(root, folder, target)], check=True, timeout=60)
                saved.append((name, folder, target, "ImageMagick " + how))
        if GIMP is not None:
            saved += gimp_saves(root, games)
        elif os.environ.get("CI") == "true":
            problems.append("GIMP is missing (gimp)")
        for k, (name, folder, target, how) in enumerate(saved):
            if not os.path.exists(os.path.join(root, folder, target)):
                problems.append("%s: %s saved no %s" % (name, how, target))
                continue
            outcome = []
            for side, command in (("win", [wine, timpack_exe]), ("linux", [linux_timpack])):
                back = "back-%s-%d" % (side, k)
                os.makedirs(os.path.join(root, back), exist_ok=True)
                given = folder + ("\\" if side == "win" else "/") + target
                process = subprocess.run(command + ["-o", back, name, given], cwd=root, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, timeout=60)
                path = os.path.join(root, back, name)
                outcome.append((process.returncode, open(path, "rb").read() if os.path.exists(path) else None))
            if outcome[0] != outcome[1]:
                problems.append("%s saved by %s: timpack.exe gives status %d, the Linux build's %d%s"
                                % (name, how, outcome[0][0], outcome[1][0],
                                   "" if outcome[0][0] != outcome[1][0] else ", other bytes"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def timpack_into_discs(wine, timpack_exe, linux_tools):
    """timpack.exe into a raw Mode 2 image (made and sealed by the Linux
    build's wrap_iso), the path inside it with '\\': -o, --replace and
    --patch each give what the Linux build's timpack gives, byte for byte,
    every sector sealed (check_sectors), the patch applied by apply_ppf;
    a file that outgrows its sectors refused in the same words, nothing
    written."""
    needed = ("genisoimage", "isoinfo")
    if not all(shutil.which(n) for n in needed) or linux_tools is None:
        return ["genisoimage or the Linux tools are missing"] if os.environ.get("CI") == "true" else None
    tool = lambda name: os.path.join(linux_tools, name)
    problems = []
    root = tempfile.mkdtemp(prefix="timpack-wine-disc-")
    try:
        samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
        tree = os.path.join(root, "tree")
        os.makedirs(os.path.join(tree, "DATA"))
        shutil.copy(os.path.join(samples, "PACKED.TIM"), os.path.join(tree, "DATA", "PACKED.TIM"))
        shutil.copy(os.path.join(samples, "TITLE.TIM"), os.path.join(tree, "DATA", "TITLE.TIM"))
        iso = os.path.join(root, "game.iso")
        subprocess.run(["genisoimage", "-quiet", "-XA", "-o", iso, tree], check=True, capture_output=True)
        listing = subprocess.run(["isoinfo", "-l", "-i", iso], check=True, capture_output=True).stdout
        original = os.path.join(root, "original")
        os.makedirs(original)
        subprocess.run([tool("wrap_iso"), iso, os.path.join(original, "game.bin"),
                        os.path.join(original, "game.cue")], input=listing, check=True, capture_output=True)
        # BMP files of PACKED.TIM: as timconv writes it, with pixels of its
        # rows moved (their colours are the picture's own), and filled with
        # a pattern that packs badly (too large for its 3 sectors).
        bmps = os.path.join(root, "bmp")
        subprocess.run([tool("timconv"), "-o", bmps, os.path.join(tree, "DATA", "PACKED.TIM")], check=True,
                       capture_output=True)
        taken = bytearray(open(os.path.join(bmps, "PACKED.BMP"), "rb").read())
        pixels = struct.unpack_from("<I", taken, 10)[0]
        edited, noisy = bytearray(taken), bytearray(taken)
        for k in range(0, 300, 3):
            edited[pixels + k] = taken[pixels + k + 7]
        for k in range(pixels, len(noisy)):
            noisy[k] = taken[pixels + (k * 2654435761) % (len(taken) - pixels)]
        for folder, content in (("edited", edited), ("noisy", noisy)):
            os.makedirs(os.path.join(root, folder))
            with open(os.path.join(root, folder, "PACKED.BMP"), "wb") as f:
                f.write(content)

        def run_way(side, way, bmp_folder):
            work = os.path.join(root, "%s-%s-%s" % (side, way.strip("-"), bmp_folder))
            shutil.copytree(original, work)
            os.makedirs(os.path.join(work, "out"))
            options = {"-o": ["-o", "out"], "--replace": ["--replace"], "--patch": ["--patch", "change.ppf"]}[way]
            bmp = os.path.join(root, bmp_folder, "PACKED.BMP")
            if side == "windows":
                command = [wine, timpack_exe] + options + ["game.cue\\DATA\\PACKED.TIM", windows_path(bmp)]
            else:
                command = [tool("timpack")] + options + ["game.cue/DATA/PACKED.TIM", bmp]
            process = subprocess.run(command, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, timeout=120)
            written = {"-o": "out/game.bin", "--replace": "game.bin", "--patch": "change.ppf"}[way]
            path = os.path.join(work, written)
            return process.returncode, process.stdout, open(path, "rb").read() if os.path.exists(path) else None, work

        for way in ("-o", "--replace", "--patch"):
            win = run_way("windows", way, "edited")
            linux = run_way("linux", way, "edited")
            if win[0] != 0 or linux[0] != 0 or win[2] is None or win[2] != linux[2]:
                problems.append("%s: status %d (Linux %d); %s the Linux build's: %r" % (
                    way, win[0], linux[0], "same as" if win[2] == linux[2] else "not", win[1][-300:]))
                continue
            data = os.path.join(win[3], "out/game.bin" if way == "-o" else "game.bin")
            if way == "--patch":
                applied = subprocess.run([tool("apply_ppf"), data, os.path.join(win[3], "change.ppf")],
                                         capture_output=True)
                if applied.returncode != 0:
                    problems.append("--patch: apply_ppf: %r" % applied.stdout)
            check = subprocess.run([tool("check_sectors"), data], capture_output=True, text=True)
            if check.returncode != 0:
                problems.append("%s: sectors: %s" % (way, check.stdout))
            if open(data, "rb").read() == open(os.path.join(original, "game.bin"), "rb").read():
                problems.append("%s: the image did not change" % way)
        for way in ("-o", "--replace", "--patch"):
            win = run_way("windows", way, "noisy")
            start = b"skipped: game.cue\\DATA\\PACKED.TIM: the new file needs "
            end = b" sectors, the disc holds 3 for it; files are read at fixed sectors, so none is moved\r\n"
            lines = [l + b"\n" for l in win[1].split(b"\n") if l.startswith(start)]
            image = open(os.path.join(win[3], "game.bin"), "rb").read()
            if (win[0] != 1 or len(lines) != 1 or not lines[0].endswith(end) or b"\r\nsave " not in win[1] or
                    image != open(os.path.join(original, "game.bin"), "rb").read() or
                    os.listdir(os.path.join(win[3], "out")) or os.path.exists(os.path.join(win[3], "change.ppf"))):
                problems.append("%s, too large: status %d, %r; something written" % (way, win[0], win[1][-400:]))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linux", required=True)
    parser.add_argument("--timpack", required=True)
    parser.add_argument("--linux-timpack")
    parser.add_argument("--locpath")
    parser.add_argument("--linux-tools", help="the Linux build's folder of timconv, timpack and the test tools")
    parser.add_argument("--version", required=True)
    options = parser.parse_args()

    root = tempfile.mkdtemp(prefix="timconv-wine-e2e-")
    counts = {"passed": 0, "failed": 0, "skipped": 0}

    def tally(what, problems):
        counts["passed" if report(what, problems) else "failed"] += 1

    try:
        win = Side(os.path.join(root, "windows"), options.exe, "timconv.exe",
                   lambda exe: [options.wine, exe])
        linux = Side(os.path.join(root, "linux"), options.linux, "timconv", lambda exe: [exe])
        japanese_env = None
        if options.locpath:
            japanese_env = dict(os.environ, LOCPATH=options.locpath, LC_ALL="ja_JP.UTF-8")

        for case in cases(win, linux, japanese_env):
            what = case["what"]
            if "env" in case and case["env"] is None:
                print("skipped: %s (no ja_JP.UTF-8 locale)" % what)
                counts["skipped"] += 1
                continue
            problems = []
            for side in (win, linux):
                side.clear()
                if "blocked" in case:
                    os.mkdir(os.path.join(side.bin, case["blocked"]))
            args = [encode(a) for a in case["args"]]
            linux_args = [encode(a) for a in case.get("linux_args", case["args"])]
            status, out = win.run(args, case.get("subdirectory", ""), case.get("env"))
            linux_status, linux_out = linux.run(linux_args, case.get("subdirectory", ""))

            expected_out = console(case["lines"])
            if out != expected_out:
                problems.append("console %r, expected %r" % (out, expected_out))
            expected_status = case.get("status", 0)
            if status != expected_status:
                problems.append("exit status %d, expected %d" % (status, expected_status))
            if linux_status != case.get("linux_status", expected_status):
                problems.append("the Linux build's exit status is %d" % linux_status)
            if case.get("same_console") and out != linux_out.replace(b"\n", b"\r\n"):
                problems.append("console differs from the Linux build's %r" % linux_out)

            outputs, linux_outputs = win.outputs(), linux.outputs()
            expected_names = sorted(n.encode("utf-8") for n in case["outputs"])
            if sorted(outputs) != expected_names:
                problems.append("outputs %r, expected %r" % (sorted(outputs), expected_names))
            for name, content in outputs.items():
                if content is not None and content != linux_outputs.get(name):
                    problems.append("%s differs from the Linux build's" % name.decode("utf-8"))

            tally(what, problems)

        for case in cli_table.CASES:
            case = cli_table.for_platform(case, windows=True)
            if case is None:
                continue
            tally("table: " + case["what"], run_table_case(options.wine, options.exe, options.version, case))

        for case in timpack_table.CASES:
            case = timpack_table.for_platform(case, windows=True)
            tally("timpack: " + case["what"],
                  run_timpack_case(options.wine, options.timpack, options.version, case))
        tally("timpack: the samples put back unchanged",
              samples_round_trip(options.wine, options.exe, options.timpack))
        disc = disc_images(options.wine, options.exe, options.linux)
        if disc is None:
            print("skipped: disc images (genisoimage is missing)")
            counts["skipped"] += 1
        else:
            tally("disc images: the outputs of the Linux build, in the disc's folders", disc)
        disc = timpack_into_discs(options.wine, options.timpack, options.linux_tools)
        if disc is None:
            print("skipped: timpack into disc images (genisoimage or the Linux tools are missing)")
            counts["skipped"] += 1
        else:
            tally("timpack into disc images: the Linux build's images and patch, the sectors sealed", disc)
        tally("PNG files as the Linux build writes them, and back",
              png_pictures(options.wine, options.exe, options.linux, options.timpack))
        tally("PNG files of colour rows and layers as the Linux build writes them, and back",
              png_rows_and_layers(options.wine, options.exe, options.linux, options.timpack))
        tally("PNG files saved again by ImageMagick and GIMP: timpack.exe as the Linux build's timpack",
              png_saved_by_editors(options.wine, options.linux, options.timpack, options.linux_timpack))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    line = "windows-e2e: %d passed, %d failed" % (counts["passed"], counts["failed"])
    print(line + (", %d skipped" % counts["skipped"] if counts["skipped"] else ""))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
