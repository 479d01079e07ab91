"""The outside programs the end-to-end scripts use, found once: Pillow
(which they cannot do without) and the image editors' command lines."""
import os
import shutil
import sys

CI = os.environ.get("CI") == "true"


def skip_or_fail(what):
    """Ends a script that cannot run: a failure under CI, else a skip
    (status 77, which CTest counts as skipped)."""
    print(what)
    sys.exit(1 if CI else 77)


def which(*names):
    """The first of `names` (absolute paths or names on PATH) that can be
    run, or None."""
    for name in names:
        path = name if os.path.isabs(name) else shutil.which(name)
        if path and os.access(path, os.X_OK):
            return path
    return None


# ImageMagick's own command: `magick`, or Debian's /usr/bin/convert (a
# `convert` earlier on PATH may be another program of that name).
IMAGEMAGICK = which("magick", "/usr/bin/convert", "convert")


def own_gimp_settings(root):
    """Gives the GIMP runs of this script a settings folder of their own, in
    its scratch folder `root`. GIMP reads and rewrites its settings folder
    on every start and exit; shared, it lets GIMP runs of other scripts at
    the same time, and the user's own preferences (colour management, the
    export defaults), change what these runs load and save."""
    os.environ["GIMP2_DIRECTORY"] = os.path.join(root, "gimp-settings")
