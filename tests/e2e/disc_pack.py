#!/usr/bin/env python3
"""timpack into disc images, all three ways: -o DIR (a copy of the image),
--replace (the image itself) and --patch FILE.ppf (applied afterwards by the
tests' own applier, apply_ppf), on raw Mode 2 Form 1 and Mode 1 images with
cue sheets and on a plain .iso, made by genisoimage/xorriso and wrap_iso.

For each: the three ways give one image; the file reads back, through the
cue sheet with libcdio's cd-read and in the .iso with iso-read (which
follows the directory record's new size), as the new file timpack makes of
the loose file; it converts as the loose new file does; every sector but
the file's and its directory record's is byte for byte the original's, and
every sector's EDC and ECC hold by the plain oracle (check_sectors); the
file's subheaders are the disc's (end of record and file on its new last
sector). A new file that outgrows its sectors is refused with the line that
says so, and nothing is written any way. The room the encoder's parse left
on each image is printed.

Usage: disc_pack.py TIMCONV TIMPACK WRAP_ISO CHECK_SECTORS APPLY_PPF
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from disc_images import COOKED, RAW, cd_read, iso_read, make_image, need_disc_tools, sectors  # noqa: E402
from tools_at_hand import skip_or_fail  # noqa: E402

try:
    from PIL import Image
except ImportError:
    skip_or_fail("Pillow (python3-pil) is needed")

SAMPLES = os.path.join(HERE, "..", "..", "samples")
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)
    return condition


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Tools:
    def __init__(self, timconv, timpack, wrap_iso, check_sectors, apply_ppf):
        self.timconv, self.timpack = timconv, timpack
        self.wrap_iso, self.check_sectors, self.apply_ppf = wrap_iso, check_sectors, apply_ppf

    def run(self, arguments):
        return subprocess.run(arguments, capture_output=True, text=True)


def sample_tree(root):
    tree = os.path.join(root, "tree")
    os.makedirs(os.path.join(tree, "DATA", "SUB"))
    os.makedirs(os.path.join(tree, "XA"))
    for name in ("CHECKER.TIM", "PACKED.TIM", "RINGS.TIM", "TITLE.TIM"):
        shutil.copy(os.path.join(SAMPLES, name), os.path.join(tree, "DATA", name))
    shutil.copy(os.path.join(SAMPLES, "ROOM.PAK"), os.path.join(tree, "DATA", "SUB", "ROOM.PAK"))
    with open(os.path.join(tree, "XA", "VOICE.XA"), "wb") as f:
        f.write(bytes(3 * COOKED))
    return tree


def edit_bmps(folder, noisy=False):
    """Changes pixels of every BMP in `folder`, colours kept to those the
    picture has (indexed ones) or any (direct colour); `noisy`: every pixel
    at random, so that a packed block grows."""
    rng = random.Random(5)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        image = Image.open(path).copy()
        pixels = image.load()
        if image.mode == "P":
            row = [pixels[x, 0] for x in range(image.width)]
            for x in range(0, image.width, 3):
                pixels[x, 1] = row[(x * 7) % image.width]
            if noisy:
                for y in range(image.height):
                    for x in range(image.width):
                        pixels[x, y] = row[rng.randrange(image.width)]
        else:
            image = image.convert("RGB")
            pixels = image.load()
            for x in range(0, min(image.width, 40)):
                pixels[x, 2] = (255, (x * 37) % 256, 61)
            if noisy:
                for y in range(image.height):
                    for x in range(image.width):
                        pixels[x, y] = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
        image.save(path, format="BMP")


def bmps_of(tools, game, folder):
    os.makedirs(folder, exist_ok=True)
    run = tools.run([tools.timconv, "-o", folder, game])
    expect(run.returncode == 0, "timconv %s: %s" % (game, run.stdout))
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".BMP"))


def directory_extents(iso):
    """Folders of the .iso by isoinfo -l: path -> (sector, size)."""
    text = subprocess.run(["isoinfo", "-l", "-i", iso], check=True, capture_output=True, text=True).stdout
    folders, folder = {}, "/"
    for line in text.splitlines():
        if line.startswith("Directory listing of "):
            folder = line[len("Directory listing of "):].strip()
        elif line.startswith("d") and line.rstrip().endswith(" ."):
            size = int(line.split()[4])
            folders[folder] = (int(line[line.index("[") + 1:line.index("]")].split()[0]), size)
    return folders


def stored_sectors(image, path):
    """The image's data file cut into the sectors it stores."""
    if image.bin is None:
        data = read(path)
        return [data[i:i + COOKED] for i in range(0, len(data), COOKED)]
    return sectors(path)


def cooked_copy(image, data_path, out):
    """An .iso of the user bytes of each sector of a data file."""
    if image.bin is None:
        shutil.copy(data_path, out)
        return out
    at = 16 if image.mode == "mode1" else 24
    with open(out, "wb") as f:
        f.write(b"".join(s[at:at + COOKED] for s in sectors(data_path)))
    return out


def three_ways(tools, image, inside, bmps, work):
    """timpack -o, --replace and --patch (then applied) on copies of the
    image: {way: (status, stdout, data file after)}."""
    results = {}
    data_name = os.path.basename(image.bin or image.iso)
    image_name = os.path.basename(image.image)
    for way in ("-o", "--replace", "--patch"):
        folder = os.path.join(work, way.strip("-"))
        os.makedirs(folder)
        for path in {image.image, image.bin or image.iso}:
            shutil.copy(path, os.path.join(folder, os.path.basename(path)))
        game = os.path.join(folder, image_name) + "/" + inside
        out = os.path.join(folder, "out")
        patch = os.path.join(folder, "change.ppf")
        options = {"-o": ["-o", out], "--replace": ["--replace"], "--patch": ["--patch", patch]}[way]
        if way == "-o":
            os.makedirs(out)
        run = tools.run([tools.timpack, "-v"] + options + [game] + bmps)
        data = os.path.join(folder, data_name)
        if way == "-o":
            written = os.path.join(out, data_name)
            expect(read(data) == read(image.bin or image.iso), "-o: the image itself stays as it was")
            data = written if os.path.exists(written) else None
            if data and image.cue:
                expect(read(os.path.join(out, image_name)) == read(image.cue), "-o: the cue sheet copied as it is")
        elif way == "--patch" and run.returncode == 0:
            applied = tools.run([tools.apply_ppf, data, patch])
            expect(applied.returncode == 0, "apply_ppf: " + applied.stdout)
            undone = os.path.join(folder, "undone.bin")
            shutil.copy(data, undone)
            back = tools.run([tools.apply_ppf, undone, patch, "--undo"])
            expect(back.returncode == 0 and read(undone) == read(image.bin or image.iso),
                   "the patch's undo data turns the image back: " + back.stdout)
        results[way] = (run.returncode, run.stdout, data, os.path.exists(patch), folder)
    return results


def check_round_trip(tools, image, root, what):
    inside = "DATA/PACKED.TIM"
    loose = os.path.join(root, "tree", inside)
    work = os.path.join(root, what + "-edit")
    os.makedirs(work)
    bmps = bmps_of(tools, loose, os.path.join(work, "bmp"))
    edit_bmps(os.path.join(work, "bmp"))
    # The new file as timpack makes it of the loose file.
    expected_folder = os.path.join(work, "loose")
    os.makedirs(expected_folder)
    run = tools.run([tools.timpack, "-o", expected_folder, loose] + bmps)
    expect(run.returncode == 0, "%s: timpack on the loose file: %s" % (what, run.stdout))
    new_file = read(os.path.join(expected_folder, "PACKED.TIM"))
    old_file = read(loose)
    print("%s: %s packed again: %d bytes, %d before (%d saved)" % (
        what, inside, len(new_file), len(old_file), len(old_file) - len(new_file)))

    results = three_ways(tools, image, inside, bmps, work)
    original = stored_sectors(image, image.bin or image.iso)
    sector, size = image.files["/" + inside]
    holds = (size + COOKED - 1) // COOKED
    needs = (len(new_file) + COOKED - 1) // COOKED
    folder_sector, folder_size = directory_extents(image.iso)["/DATA/"]
    outputs = []
    for way, (status, stdout, data, _, folder) in results.items():
        label = "%s %s" % (what, way)
        if not expect(status == 0 and data is not None, "%s: status %d: %s" % (label, status, stdout)):
            continue
        expect("%d of the %d sectors the disc holds for it, %d free" % (needs, holds, holds - needs) in stdout,
               "%s: the -v line's sectors: %s" % (label, stdout))
        outputs.append(read(data))
        now = stored_sectors(image, data)
        expect(len(now) == len(original), "%s: as many sectors as before" % label)
        changed = [i for i in range(len(now)) if now[i] != original[i]]
        allowed = set(range(sector, sector + needs)) | set(range(folder_sector, folder_sector + folder_size // COOKED))
        expect(changed and set(changed) <= allowed,
               "%s: only the file's sectors and its record's changed: %s" % (label, changed))
        expect(len([c for c in changed if c not in range(sector, sector + needs)]) == 1,
               "%s: one directory sector changed (the size)" % label)
        if image.bin is not None:
            check = tools.run([tools.check_sectors, data])
            expect(check.returncode == 0, "%s: every sector's EDC and ECC: %s" % (label, check.stdout))
        if image.mode == "mode2":
            submodes = [now[s][18] for s in range(sector, sector + needs)]
            expect(submodes == [0x08] * (needs - 1) + [0x89], "%s: the file's subheaders: %s" % (label, submodes))
        cooked = cooked_copy(image, data, os.path.join(folder, "cooked.iso"))
        expect(iso_read(cooked, "/" + inside, os.path.join(folder, "iso-read.out")) == new_file,
               "%s: iso-read reads the new file, at its new size" % label)
        if image.cue is not None:
            # The cue sheet beside the data file (the copy -o wrote, or the
            # one the image came with).
            cue = os.path.join(os.path.dirname(data), os.path.basename(image.cue))
            cue_image = type(image)(None, data, cue, image.files, image.mode)
            expect(cd_read(cue_image, sector, len(new_file), os.path.join(folder, "cd-read.out")) == new_file,
                   "%s: cd-read reads the new file through the cue sheet" % label)
        # timconv converts the file in the new image as it does the loose new file.
        through = os.path.join(os.path.dirname(data), os.path.basename(image.image))
        if image.cue is not None and not os.path.exists(through):
            shutil.copy(image.cue, through)
        from_disc, from_loose = os.path.join(folder, "from-disc"), os.path.join(folder, "from-loose")
        tools.run([tools.timconv, "-o", from_disc, through + "/" + inside])
        tools.run([tools.timconv, "-o", from_loose, os.path.join(expected_folder, "PACKED.TIM")])
        disc_bmp = os.path.join(from_disc, "DATA", "PACKED.BMP")
        expect(os.path.exists(disc_bmp) and read(disc_bmp) == read(os.path.join(from_loose, "PACKED.BMP")),
               "%s: timconv converts the file in the image as the loose new file" % label)
    expect(len(outputs) == 3 and outputs[0] == outputs[1] == outputs[2],
           "%s: -o, --replace and the applied patch give one image" % what)


def check_too_large(tools, image, root, what):
    inside = "DATA/PACKED.TIM"
    work = os.path.join(root, what + "-large")
    os.makedirs(work)
    bmps = bmps_of(tools, os.path.join(root, "tree", inside), os.path.join(work, "bmp"))
    edit_bmps(os.path.join(work, "bmp"), noisy=True)
    results = three_ways(tools, image, inside, bmps, work)
    holds = (image.files["/" + inside][1] + COOKED - 1) // COOKED
    for way, (status, stdout, data, patch_made, folder) in results.items():
        label = "%s %s, too large" % (what, way)
        game = os.path.join(folder, os.path.basename(image.image)) + "/" + inside
        lines = stdout.splitlines()
        refusal = [line for line in lines if line.startswith("skipped: ")]
        expect(len(refusal) == 1 and refusal[0].startswith("skipped: %s: the new file needs " % game) and
               refusal[0].endswith(" sectors, the disc holds %d for it; files are read at fixed sectors, "
                                   "so none is moved" % holds), "%s: the line: %r" % (label, stdout))
        expect(status == 1 and any(line.startswith("save ") and " bytes" in line for line in lines),
               "%s: status 1 and the bytes to save: %r" % (label, stdout))
        expect(data is None if way == "-o" else read(data) == read(image.bin or image.iso),
               "%s: nothing written" % label)
        expect(not patch_made, "%s: no patch" % label)
        if way == "-o":
            expect(os.listdir(os.path.join(folder, "out")) == [], "%s: the -o folder stays empty" % label)


def check_form2_refused(tools, image, root):
    work = os.path.join(root, "form2")
    os.makedirs(work)
    bmp = os.path.join(work, "VOICE.BMP")
    Image.new("RGB", (4, 4)).save(bmp)
    game = image.image + "/XA/VOICE.XA"
    before = read(image.bin)
    run = tools.run([tools.timpack, "--replace", game, bmp])
    expect(run.returncode == 1 and ("skipped: %s: " % game) in run.stdout and read(image.bin) == before,
           "a Form 2 file is refused and the image stays: %r" % run.stdout)


def check_nothing_written(tools, image, root):
    """-n writes nothing any way; --replace on an image another run holds
    locked (flock, as timpack takes it) writes nothing and says so; a BMP
    refused writes nothing."""
    import fcntl
    work = os.path.join(root, "nothing")
    os.makedirs(work)
    bmps = bmps_of(tools, os.path.join(root, "tree", "DATA", "PACKED.TIM"), os.path.join(work, "bmp"))
    edit_bmps(os.path.join(work, "bmp"))
    before = read(image.bin)
    out = os.path.join(work, "out")
    os.makedirs(out)
    patch = os.path.join(work, "p.ppf")
    game = image.image + "/DATA/PACKED.TIM"
    for options in (["-n", "-o", out], ["-n", "--replace"], ["-n", "--patch", patch]):
        run = tools.run([tools.timpack, "-v"] + options + [game] + bmps)
        expect(run.returncode == 0 and "would write " + game in run.stdout,
               "%s: a dry run's line: %r" % (options, run.stdout))
    expect(read(image.bin) == before and os.listdir(out) == [] and not os.path.exists(patch),
           "a dry run writes nothing")
    with open(image.bin, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        run = tools.run([tools.timpack, "--replace", game] + bmps)
        fcntl.flock(held, fcntl.LOCK_UN)
    expect(run.returncode == 1 and "another run of timpack is changing this image: nothing was written" in run.stdout
           and read(image.bin) == before, "a locked image: %r" % run.stdout)
    # Names that lead nowhere, and -o into the image's own folder.
    folder = os.path.dirname(image.image)
    for inside, words in (("DATA/NONE.TIM", "no such file in the disc"),
                          ("DATA", "is a folder of the disc: name a file in it")):
        run = tools.run([tools.timpack, "-o", out, image.image + "/" + inside] + bmps)
        expect(run.returncode == 1 and "skipped: %s/%s: %s" % (image.image, inside, words) in run.stdout,
               "%s: %r" % (inside, run.stdout))
    run = tools.run([tools.timpack, "-o", folder, game] + bmps)
    expect(run.returncode == 1 and "is the image itself: choose another folder, or --replace" in run.stdout and
           read(image.bin) == before, "-o into the image's own folder: %r" % run.stdout)
    expect(os.listdir(out) == [], "nothing written into the -o folder")
    wrong = os.path.join(work, "wrong.bmp")
    Image.new("RGB", (3, 3)).save(wrong, format="BMP")
    shutil.copy(wrong, os.path.join(work, "PACKED.BMP"))
    run = tools.run([tools.timpack, "--replace", game, os.path.join(work, "PACKED.BMP")])
    expect(run.returncode == 1 and read(image.bin) == before, "a BMP refused: nothing written: %r" % run.stdout)


def check_other_files_noted(tools, image, root):
    """-o copies the cue sheet and its data file; a cue sheet that names
    other files too (audio tracks) gets a note that they are not copied."""
    work = os.path.join(root, "multi")
    os.makedirs(os.path.join(work, "out"))
    shutil.copy(image.bin, work)
    with open(os.path.join(work, "game.cue"), "wb") as f:
        f.write(read(image.cue) + b'FILE "track2.bin" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:00\r\n')
    bmps = bmps_of(tools, os.path.join(root, "tree", "DATA", "PACKED.TIM"), os.path.join(work, "bmp"))
    edit_bmps(os.path.join(work, "bmp"))
    run = tools.run([tools.timpack, "-o", os.path.join(work, "out"), os.path.join(work, "game.cue", "DATA",
                                                                                  "PACKED.TIM")] + bmps)
    expect(run.returncode == 0 and "timpack: the cue sheet names other files too (audio tracks): copy them beside it"
           in run.stderr and sorted(os.listdir(os.path.join(work, "out"))) == ["game.bin", "game.cue"],
           "a cue sheet of two files: %r %r" % (run.stdout, run.stderr))
    plain = tools.run([tools.timpack, "-o", os.path.join(work, "out2"), image.image + "/DATA/PACKED.TIM"] + bmps)
    expect(plain.returncode == 0 and "cue sheet names" not in plain.stderr, "one file: no note: %r" % plain.stderr)


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    tools = Tools(*sys.argv[1:6])
    need_disc_tools()
    root = tempfile.mkdtemp(prefix="disc_pack_")
    passed = failed = 0

    def counted(test, *arguments):
        nonlocal passed, failed
        before = len(failures)
        test(*arguments)
        if len(failures) == before:
            passed += 1
        else:
            failed += 1

    try:
        tree = sample_tree(root)
        images = {
            "mode2": make_image(tree, os.path.join(root, "mode2"), "game", tools.wrap_iso, "mode2",
                                form2=["/XA/VOICE.XA"]),
            "mode1": make_image(tree, os.path.join(root, "mode1"), "game", tools.wrap_iso, "mode1"),
            "iso": make_image(tree, os.path.join(root, "iso"), "game", tools.wrap_iso, "iso"),
        }
        for what, image in images.items():
            counted(check_round_trip, tools, image, root, what)
            counted(check_too_large, tools, image, root, what)
        counted(check_form2_refused, tools, images["mode2"], root)
        counted(check_nothing_written, tools, images["mode2"], root)
        counted(check_other_files_noted, tools, images["mode2"], root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
