#!/usr/bin/env python3
"""The test images themselves: a tree of the samples in folders, put into an
.iso by genisoimage (and xorriso) and wrapped by wrap_iso into raw Mode 2
Form 1 and Mode 1 sectors with a cue sheet, is what libcdio reads: every
file through the cue sheet (cd-read) equals the loose file, every sector's
EDC and ECC hold (check_sectors, the plain oracle), addresses count from
00:02:00, the subheaders are a PlayStation disc's (end of record and file
on each file's and directory's last sector), and a file made Form 2 is one
by iso-info's reading of its XA record.

Usage: disc_wrap.py WRAP_ISO CHECK_SECTORS
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from disc_images import COOKED, RAW, cd_read, iso_read, make_image, need_disc_tools, sectors  # noqa: E402

SAMPLES = os.path.join(HERE, "..", "..", "samples")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sample_tree(root):
    """DATA/ with the TIM samples, DATA/SUB/ with the archive, XA/ with a
    stream of 5 sectors, and an empty file."""
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "DATA", "SUB"))
    os.makedirs(os.path.join(tree, "XA"))
    for name in sorted(os.listdir(SAMPLES)):
        target = "SUB" if name.endswith(".PAK") else ""
        shutil.copy(os.path.join(SAMPLES, name), os.path.join(tree, "DATA", target, name))
    with open(os.path.join(tree, "XA", "MOVIE.STR"), "wb") as f:
        f.write(bytes((i * 7) & 0xFF for i in range(5 * COOKED)))
    open(os.path.join(tree, "DATA", "EMPTY.DAT"), "wb").close()
    return tree


def bcd(value):
    return (value // 10) << 4 | value % 10


def check_image(image, tree, check_sectors, scratch, what):
    run = subprocess.run([check_sectors, image.bin], capture_output=True, text=True)
    expect(run.returncode == 0, what + ": every sector's EDC and ECC valid: " + run.stdout.strip())
    raw = sectors(image.bin)
    expect(len(raw) * COOKED == os.path.getsize(image.iso), what + ": one raw sector for each of the .iso")
    for number in (0, 16, 4349, len(raw) - 1):
        if number >= len(raw):
            continue
        frames = number + 150
        address = bytes([bcd(frames // 4500), bcd(frames // 75 % 60), bcd(frames % 75)])
        expect(raw[number][12:15] == address, "%s: the address of sector %d" % (what, number))
        expect(raw[number][15] == (1 if image.mode == "mode1" else 2), "%s: mode of sector %d" % (what, number))
    for path, (sector, size) in sorted(image.files.items()):
        if path == "/XA/MOVIE.STR" and image.mode == "mode2":
            continue
        loose = read(os.path.join(tree, path.lstrip("/")))
        if size:
            expect(cd_read(image, sector, size, os.path.join(scratch, "cd-read.out")) == loose,
                   "%s: %s through the cue sheet (cd-read)" % (what, path))
        expect(iso_read(image.iso, path, os.path.join(scratch, "iso-read.out")) == loose,
               "%s: %s in the .iso (iso-read)" % (what, path))
        if image.mode != "mode2" or size == 0:
            continue
        count = (size + COOKED - 1) // COOKED
        submodes = [raw[s][18] for s in range(sector, sector + count)]
        expect(submodes == [0x08] * (count - 1) + [0x89],
               "%s: %s: data subheaders, end of record and file on the last: %s" % (what, path, submodes))
        expect(all(raw[s][16:20] == raw[s][20:24] for s in range(sector, sector + count)),
               "%s: %s: the subheader twice" % (what, path))


def check_form2(image, scratch):
    raw = sectors(image.bin)
    sector, size = image.files["/XA/MOVIE.STR"]
    submodes = [raw[s][18] for s in range(sector, sector + size // COOKED)]
    expect(submodes == [0x64] * 4 + [0xE5], "Form 2 file: real-time audio Form 2 subheaders: %s" % submodes)
    expect(raw[16][18] == 0x09, "the volume descriptor: data, end of record")
    # The user bytes of each Form 1 sector (Form 2 ones cut at 2,048) make an
    # .iso that iso-info reads: the stream's XA record says Form 2.
    cooked = os.path.join(scratch, "back.iso")
    with open(cooked, "wb") as f:
        f.write(b"".join(s[24:24 + COOKED] for s in raw))
    listing = subprocess.run(["iso-info", "--no-header", "-l", "-i", cooked], capture_output=True,
                             text=True).stdout
    line = [text for text in listing.splitlines() if text.endswith("movie.str")]
    expect(len(line) == 1 and line[0].split()[0].startswith("---2") and "[fn 01]" in line[0],
           "iso-info reads the stream's XA record as Form 2: %s" % line)
    cue = read(image.cue).decode()
    expect('FILE "game.bin" BINARY' in cue and "TRACK 01 MODE2/2352" in cue, "the cue sheet: " + cue)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    wrap_iso, check_sectors = sys.argv[1:3]
    need_disc_tools()
    root = tempfile.mkdtemp(prefix="disc_wrap_")
    passed = failed = 0

    def count(before):
        nonlocal passed, failed
        if len(failures) == before:
            passed += 1
        else:
            failed += 1

    try:
        tree = sample_tree(root)
        before = len(failures)
        mode2 = make_image(tree, os.path.join(root, "mode2"), "game", wrap_iso, "mode2", form2=["/XA/MOVIE.STR"])
        check_image(mode2, tree, check_sectors, root, "Mode 2 Form 1")
        count(before)
        before = len(failures)
        check_form2(mode2, root)
        count(before)
        for maker in ("xorriso", "genisoimage"):
            before = len(failures)
            mode1 = make_image(tree, os.path.join(root, "mode1-" + maker), "game", wrap_iso, "mode1", maker=maker)
            check_image(mode1, tree, check_sectors, root, "Mode 1 of " + maker)
            count(before)
        before = len(failures)
        # One byte changed in one sector: the oracle names that sector.
        damaged = bytearray(read(mode2.bin))
        sector = mode2.files["/DATA/TITLE.TIM"][0] + 1
        damaged[sector * RAW + 1000] ^= 0x10
        with open(os.path.join(root, "damaged.bin"), "wb") as f:
            f.write(damaged)
        run = subprocess.run([check_sectors, os.path.join(root, "damaged.bin")], capture_output=True, text=True)
        expect(run.returncode == 1 and "bad sector %d\n" % sector in run.stdout,
               "a damaged sector is found: " + run.stdout)
        count(before)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
