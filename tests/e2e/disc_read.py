#!/usr/bin/env python3
"""timconv reading disc images: the samples in folders, put into images by
genisoimage (with XA records) and xorriso, as an .iso, as raw Mode 2 Form 1
and Mode 1 sectors behind a cue sheet (wrap_iso) and as a .bin alone.

- every file the program's reader gives (disc_cat) equals what libcdio's
  iso-read gives, and -l lists each file at the sectors and size isoinfo
  reads;
- converting the image writes, in the disc's folders, byte for byte the
  files that converting the loose files folder by folder writes; two
  files of one name in two folders do not collide;
- a pattern through the image converts its matches only; a Form 2 file is
  listed and passed over with a note; a file over the buffer is refused as
  a loose one is; a cue sheet naming a missing file writes nothing.

Usage: disc_read.py TIMCONV WRAP_ISO DISC_CAT
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
from disc_images import COOKED, iso_read, make_image, need_disc_tools  # noqa: E402

SAMPLES = os.path.join(HERE, "..", "..", "samples")
BUFFER = 0x70000  # the program's file buffer (src/common/limits.h)
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sample_tree(root):
    """DATA/ with the TIM samples and EMPTY.DAT, DATA/SUB/ with the archive,
    PICS/ with TITLE.TIM again (a second file of one name), XA/ with a
    stream, BIG/ with a file one byte over the program's buffer."""
    tree = os.path.join(root, "tree")
    for folder in ("DATA/SUB", "PICS", "XA", "BIG"):
        os.makedirs(os.path.join(tree, folder))
    for name in sorted(os.listdir(SAMPLES)):
        shutil.copy(os.path.join(SAMPLES, name),
                    os.path.join(tree, "DATA", "SUB" if name.endswith(".PAK") else "", name))
    shutil.copy(os.path.join(SAMPLES, "RINGS.TIM"), os.path.join(tree, "PICS", "TITLE.TIM"))
    with open(os.path.join(tree, "XA", "MOVIE.STR"), "wb") as f:
        f.write(bytes((i * 7) & 0xFF for i in range(5 * COOKED)))
    with open(os.path.join(tree, "BIG", "HUGE.DAT"), "wb") as f:
        f.write(bytes(BUFFER + 1))
    open(os.path.join(tree, "DATA", "EMPTY.DAT"), "wb").close()
    return tree


def timconv(program, *arguments):
    return subprocess.run([program] + list(arguments), capture_output=True, text=True)


def outputs(folder):
    """The files under `folder`: relative path (with '/') -> bytes."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            found[os.path.relpath(path, folder).replace(os.sep, "/")] = read(path)
    return found


def loose_outputs(program, tree, scratch):
    """What converting the loose files writes, each folder into its own
    output folder of the same name."""
    out = os.path.join(scratch, "loose-out")
    for top, _, names in os.walk(tree):
        relative = os.path.relpath(top, tree)
        if not names:
            continue
        target = os.path.join(out, relative) if relative != "." else out
        os.makedirs(target, exist_ok=True)
        timconv(program, "-o", target, top)
    return outputs(out)


def listed_files(stdout, image_path):
    """-l's line of each disc file: path inside -> (first sector, size)."""
    files = {}
    for line in stdout.splitlines():
        match = re.match(r"^(.*)\tsectors (-|(\d+)-(\d+))\t(\d+) bytes$", line)
        if match:
            if not match.group(1).startswith(image_path + "/"):
                continue
            files[match.group(1)[len(image_path):]] = (int(match.group(3)) if match.group(3) else None, int(match.group(5)))
    return files


def check_image(program, disc_cat, image, path, tree, loose, scratch, what):
    # Every file read by the program's reader equals iso-read's.
    for inside, (sector, size) in sorted(image.files.items()):
        out = os.path.join(scratch, "cat.out")
        run = subprocess.run([disc_cat, path, inside, out], capture_output=True, text=True)
        if inside == "/XA/MOVIE.STR" and image.mode == "mode2":
            expect(run.returncode == 1 and "Form 2" in run.stdout, what + ": the Form 2 file is not read: " + run.stdout)
            continue
        if inside == "/BIG/HUGE.DAT":
            expect(run.returncode == 1 and "file is %d bytes, over %d" % (BUFFER + 1, BUFFER) in run.stdout,
                   what + ": a file over the buffer: " + run.stdout)
            continue
        expect(run.returncode == 0, "%s: %s read: %s" % (what, inside, run.stdout))
        if run.returncode == 0:
            expect(read(out) == iso_read(image.iso, inside, os.path.join(scratch, "iso-read.out")),
                   "%s: %s as iso-read gives it" % (what, inside))

    # -l: each file at the sectors and size isoinfo reads.
    run = timconv(program, "-l", path)
    listed = listed_files(run.stdout, path)
    for inside, (sector, size) in image.files.items():
        got = listed.get(inside)
        expect(got is not None and got[1] == size and (size == 0 or got[0] == sector),
               "%s: -l lists %s at sector %d, %d bytes: %s" % (what, inside, sector, size, got))
    expect("\tDATA/SUB/ROOM00." in run.stdout and "composite group" in run.stdout,
           what + ": -l lists the pictures of the archive, named in its folder")

    # The whole disc converted: the loose files' outputs, in the disc's folders.
    out = os.path.join(scratch, "disc-out-" + what.replace(" ", "-"))
    run = timconv(program, "-o", out, path)
    got = outputs(out)
    expect(got == loose, "%s: the outputs of the disc are those of the loose files: %s against %s"
           % (what, sorted(got), sorted(loose)))
    expect(got.get("PICS/TITLE.BMP") != got.get("DATA/TITLE.BMP"), what + ": two TITLE.TIM, two outputs")
    expect(run.returncode == 1 and "skipped: " in run.stdout and "HUGE.DAT: file is %d bytes" % (BUFFER + 1)
           in run.stdout, what + ": the file over the buffer is skipped as a loose one: " + run.stdout)
    if image.mode == "mode2":
        expect("MOVIE.STR: a Form 2 file (streamed audio or video): passed over" in run.stderr,
               what + ": the stream's note: " + run.stderr)

    # A pattern through the image: its matches only.
    out = os.path.join(scratch, "pattern-out-" + what.replace(" ", "-"))
    run = timconv(program, "-o", out, path + "/data/*.tim")
    expect(sorted(outputs(out)) == ["DATA/CHECKER.BMP", "DATA/PACKED.BMP", "DATA/RINGS.BMP", "DATA/TITLE.BMP"]
           and run.returncode == 0, "%s: a pattern inside: %s %s" % (what, sorted(outputs(out)), run.stdout))
    out = os.path.join(scratch, "folder-out-" + what.replace(" ", "-"))
    timconv(program, "-o", out, path + "/DATA/SUB")
    expect(sorted(outputs(out)) == sorted(k for k in loose if k.startswith("DATA/SUB/")),
           "%s: a folder inside: %s" % (what, sorted(outputs(out))))
    run = timconv(program, "-o", out, path + "/DATA/NONE.TIM")
    expect(run.returncode == 1 and "no file of" in run.stderr, what + ": a name inside that is not there")


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    program, wrap_iso, disc_cat = sys.argv[1:4]
    need_disc_tools()
    root = tempfile.mkdtemp(prefix="disc_read_")
    passed = failed = 0
    try:
        tree = sample_tree(root)
        loose = loose_outputs(program, tree, root)
        expect("DATA/SUB/ROOM02.BMP" in loose and "PICS/TITLE.BMP" in loose, "loose outputs: %s" % sorted(loose))
        images = [
            ("Mode 2 cue", make_image(tree, os.path.join(root, "m2"), "game", wrap_iso, "mode2",
                                      form2=["/XA/MOVIE.STR"]), "cue"),
            ("Mode 2 bin", None, "bin"),
            ("Mode 1 cue", make_image(tree, os.path.join(root, "m1"), "game", wrap_iso, "mode1"), "cue"),
            ("xorriso iso", make_image(tree, os.path.join(root, "xo"), "game", wrap_iso, "iso", maker="xorriso"), "iso"),
            ("genisoimage iso", make_image(tree, os.path.join(root, "ge"), "game", wrap_iso, "iso",
                                           maker="genisoimage"), "iso"),
        ]
        images[1] = ("Mode 2 bin", images[0][1], "bin")
        for what, image, kind in images:
            before = len(failures)
            path = {"cue": image.cue, "bin": image.bin, "iso": image.iso}[kind]
            check_image(program, disc_cat, image, path, tree, loose, root, what)
            if len(failures) == before:
                passed += 1
            else:
                failed += 1

        before = len(failures)
        # A cue sheet naming a missing file, or one above it: refused, nothing written.
        for text, why in (('FILE "NONE.BIN" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n',
                           "names NONE.BIN, which cannot be opened beside it"),
                          ('FILE "../m2/game.bin" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n',
                           "names game.bin, which cannot be opened beside it")):
            folder = os.path.join(root, "cues")
            os.makedirs(folder, exist_ok=True)
            cue = os.path.join(folder, "bad.cue")
            with open(cue, "w") as f:
                f.write(text)
            out = os.path.join(root, "bad-out")
            run = timconv(program, "-o", out, cue)
            expect(run.returncode == 1 and ("skipped: %s: the cue sheet %s" % (cue, why)) in run.stdout
                   and outputs(out) == {}, "a bad cue sheet: " + run.stdout)
        # A .bin that is no image is converted as the file it is.
        loose_bin = os.path.join(root, "TITLE.BIN")
        shutil.copy(os.path.join(SAMPLES, "TITLE.TIM"), loose_bin)
        out = os.path.join(root, "bin-out")
        run = timconv(program, "-o", out, loose_bin)
        expect(run.returncode == 0 and sorted(outputs(out)) == ["TITLE.BMP"], "a loose .bin: " + run.stdout)
        if len(failures) == before:
            passed += 1
        else:
            failed += 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
