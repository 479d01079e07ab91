"""Disc images for the tests, made by other programs: a folder tree put into
an .iso of 2,048-byte sectors by genisoimage (with XA records, as a
PlayStation disc has them) or xorriso, and wrapped into raw 2,352-byte
sectors with a cue sheet by the wrap_iso test tool (tests/tools/bin/), whose
EDC and ECC come from the plain oracle. Where the files lie is read by
isoinfo; files are read back with iso-read (from the .iso) and cd-read
(from the raw sectors through the cue sheet), libcdio's readers.

    image = make_image(tree, folder, "game", wrap_iso, mode="mode2",
                       form2=["/XA/MOVIE.STR"])
    image.cue, image.bin, image.iso, image.files["/DATA/BG.PAK"] -> (sector, size)
"""
import os
import shutil
import subprocess

from tools_at_hand import skip_or_fail

RAW = 2352
COOKED = 2048

# The Debian packages the disc tests need: genisoimage (genisoimage, isoinfo),
# xorriso, libcdio-utils (iso-read, iso-info, cd-read).
NEEDED = ("genisoimage", "isoinfo", "xorriso", "iso-read", "cd-read")


def need_disc_tools():
    missing = [name for name in NEEDED if not shutil.which(name)]
    if missing:
        skip_or_fail("disc tools missing (genisoimage, xorriso, libcdio-utils): " + " ".join(missing))


class DiscImage:
    def __init__(self, iso, bin_path, cue, files, mode):
        self.iso = iso
        self.bin = bin_path  # None for an .iso alone
        self.cue = cue
        self.files = files   # "/DATA/BG.PAK" -> (first sector, size)
        self.mode = mode

    @property
    def image(self):
        """The path that names the image to timconv and timpack."""
        return self.cue or self.iso


def listing(iso):
    """Files of an .iso by isoinfo -l: path -> (sector, size)."""
    text = subprocess.run(["isoinfo", "-l", "-i", iso], check=True, capture_output=True,
                          text=True).stdout
    files, folder = {}, "/"
    for line in text.splitlines():
        if line.startswith("Directory listing of "):
            folder = line[len("Directory listing of "):].strip()
            continue
        if not line[:1] in ("-", "d") or "[" not in line:
            continue
        size = int(line.split()[4])
        sector = int(line[line.index("[") + 1:line.index("]")].split()[0])
        name = line[line.index("]") + 1:].strip().split(";")[0]
        if line[0] == "-":
            files[folder + name] = (sector, size)
    return files


def make_image(tree, folder, stem, wrap_iso, mode="mode2", form2=(), maker=None):
    """An image of the folder `tree` in `folder`: mode "mode2" (raw Mode 2
    Form 1, XA), "mode1" (raw Mode 1) or "iso" (the .iso alone). `maker`
    is "genisoimage" (the default for Mode 2: XA records) or "xorriso"."""
    os.makedirs(folder, exist_ok=True)
    iso = os.path.join(folder, stem + ".iso")
    maker = maker or ("genisoimage" if mode == "mode2" else "xorriso")
    if maker == "genisoimage":
        command = ["genisoimage", "-quiet", "-XA", "-sysid", "PLAYSTATION", "-V", stem.upper(), "-o", iso, tree]
    else:
        command = ["xorriso", "-as", "mkisofs", "-quiet", "-V", stem.upper(), "-o", iso, tree]
    subprocess.run(command, check=True, capture_output=True)
    files = listing(iso)
    if mode == "iso":
        return DiscImage(iso, None, None, files, mode)
    bin_path = os.path.join(folder, stem + ".bin")
    cue = os.path.join(folder, stem + ".cue")
    arguments = [wrap_iso] + (["--mode1"] if mode == "mode1" else [])
    for path in form2:
        arguments += ["--form2", path]
    layout = subprocess.run(["isoinfo", "-l", "-i", iso], check=True, capture_output=True).stdout
    run = subprocess.run(arguments + [iso, bin_path, cue], input=layout, capture_output=True)
    if run.returncode != 0:
        raise RuntimeError("wrap_iso: " + run.stdout.decode(errors="replace"))
    return DiscImage(iso, bin_path, cue, files, mode)


def iso_read(iso, path, out):
    """The file `path` of an .iso as libcdio's iso-read gives it (names
    without Rock Ridge, as genisoimage makes them, read in lower case
    there; xorriso's Rock Ridge names as they are)."""
    for name in (path, path.lower()):
        if subprocess.run(["iso-read", "-i", iso, "-e", name, "-o", out], capture_output=True).returncode == 0:
            break
    else:
        raise RuntimeError("iso-read cannot read %s from %s" % (path, iso))
    with open(out, "rb") as f:
        return f.read()


def cd_read(image, sector, size, out):
    """`size` bytes from `sector` on, read by libcdio's cd-read through the
    image's cue sheet as Form 1 (or Mode 1) sectors."""
    count = max(1, (size + COOKED - 1) // COOKED)
    read_mode = "m1f1" if image.mode == "mode1" else "m2f1"
    subprocess.run(["cd-read", "--no-header", "-c", image.cue, "-m", read_mode, "-s", str(sector),
                    "-n", str(count), "-o", out], check=True, capture_output=True)
    with open(out, "rb") as f:
        return f.read()[:size]


def sectors(path):
    """The raw sectors of a .bin, one bytes object each."""
    with open(path, "rb") as f:
        data = f.read()
    return [data[i:i + RAW] for i in range(0, len(data), RAW)]
