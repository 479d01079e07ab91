#!/usr/bin/env python3
"""The open-file dialog of timconv.exe, for real, under Wine on an X server
(Xvfb) without a window manager, driven with xdotool.

Started with no argument, the program shows the dialog. The cases:
  - cancelled with Escape: exit status 1, nothing on standard output;
  - the name of a fixture typed and confirmed: that file is converted,
    its path printed as the dialog returned it, the directory part
    upper-cased, and the BMP is the Linux build's;
  - the name of a file that does not exist, in the dialog's folder: the
    dialog accepts it (only the folder must exist), nothing matches,
    nothing is printed, exit status 0.

Usage: dialog.py --wine WINE --exe timconv.exe --linux timconv
                 [--locpath DIR] [--screenshot FILE.png]

DISPLAY and WINEPREFIX must be set. With --locpath (a compiled ja_JP.UTF-8
locale) the dialog runs under a Japanese Windows code page, where the
filter's description reads as it should. --screenshot saves the dialog's
window (ImageMagick's import).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from e2e import report, tim8


def xdotool(*args):
    run = subprocess.run(["xdotool"] + [str(a) for a in args], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, timeout=20)
    return run.returncode, run.stdout.decode()


def find_dialog(process, timeout=120):
    """The program's largest visible window, once it is there."""
    deadline = time.time() + timeout
    while time.time() < deadline and process.poll() is None:
        status, out = xdotool("search", "--onlyvisible", "--class", "timconv.exe")
        best = None
        for window in out.split():
            _, geometry = xdotool("getwindowgeometry", "--shell", window)
            fields = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
            size = int(fields.get("WIDTH", 0)) * int(fields.get("HEIGHT", 0))
            if size > 100 * 100 and (best is None or size > best[1]):
                best = (window, size, int(fields["WIDTH"]), int(fields["HEIGHT"]))
        if best:
            return best[0], best[2], best[3]
        time.sleep(0.3)
    return None


def focus(window):
    """With no window manager, xdotool sets the input focus itself."""
    for _ in range(20):
        xdotool("windowfocus", window)
        time.sleep(0.2)
        status, out = xdotool("getwindowfocus")
        if status == 0 and out.strip() == window:
            return True
    return False


def finish(process, timeout=30):
    try:
        out, _ = process.communicate(timeout=timeout)
        return process.returncode, out
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        return None, b""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--exe", required=True)
    parser.add_argument("--linux", required=True)
    parser.add_argument("--locpath")
    parser.add_argument("--screenshot")
    options = parser.parse_args()

    env = dict(os.environ)
    if options.locpath:
        env.update(LOCPATH=options.locpath, LC_ALL="ja_JP.UTF-8")

    root = tempfile.mkdtemp(prefix="timconv-wine-dialog-")
    passed = failed = 0
    try:
        bin_dir, work = os.path.join(root, "bin"), os.path.join(root, "work")
        linux_dir = os.path.join(root, "linux")
        for directory in (bin_dir, work, linux_dir):
            os.makedirs(directory)
        exe = os.path.join(bin_dir, "timconv.exe")
        shutil.copy(options.exe, exe)
        with open(os.path.join(work, "Dialog.Tim"), "wb") as f:
            f.write(tim8(1))
        with open(os.path.join(work, "other.tim"), "wb") as f:
            f.write(tim8(2))
        # The Linux build's BMP of the same file, to compare with.
        shutil.copy(options.linux, os.path.join(linux_dir, "timconv"))
        subprocess.run([os.path.join(linux_dir, "timconv"), "Dialog.Tim"], cwd=work,
                       stdout=subprocess.DEVNULL, check=True)
        expected_bmp = open(os.path.join(linux_dir, "Dialog.BMP"), "rb").read()
        work_directory = ("Z:" + work.replace("/", "\\") + "\\").upper()

        def outputs():
            return sorted(n for n in os.listdir(bin_dir) if n != "timconv.exe")

        def dialog_case(what, typed, expected_status, expected_out, expected_outputs,
                        screenshot=None):
            nonlocal passed, failed
            for name in outputs():
                os.remove(os.path.join(bin_dir, name))
            process = subprocess.Popen([options.wine, exe], cwd=work, env=env,
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
            problems = []
            found = find_dialog(process)
            if found is None:
                problems.append("no dialog window appeared")
            else:
                window, width, height = found
                if not focus(window):
                    problems.append("the dialog did not take the focus")
                if screenshot:
                    subprocess.run(["import", "-window", window, screenshot], timeout=30)
                if typed is None:
                    xdotool("key", "Escape")
                else:
                    # The name field lies across the middle, about four
                    # fifths down the window (English and Japanese layouts).
                    xdotool("mousemove", "--window", window, width // 2, int(height * 0.795),
                            "click", 1)
                    time.sleep(0.3)
                    xdotool("type", "--delay", 30, typed)
                    xdotool("key", "Return")
            status, out = finish(process)
            if status is None:
                problems.append("the program did not end")
            else:
                if status != expected_status:
                    problems.append("exit status %d, expected %d" % (status, expected_status))
                if out != expected_out:
                    problems.append("console %r, expected %r" % (out, expected_out))
            if outputs() != expected_outputs:
                problems.append("outputs %r, expected %r" % (outputs(), expected_outputs))
            for name in expected_outputs:
                if open(os.path.join(bin_dir, name), "rb").read() != expected_bmp:
                    problems.append("%s differs from the Linux build's" % name)
            if report("dialog: " + what, problems):
                passed += 1
            else:
                failed += 1

        dialog_case("cancelled", None, 1, b"", [])
        # The dialog returns the name as typed; the search reports it as
        # it is on disk.
        dialog_case("a fixture's name typed and confirmed", "dialog.tim", 0,
                    (work_directory + "Dialog.Tim\r\n").encode(), ["Dialog.BMP"],
                    screenshot=options.screenshot)
        dialog_case("a new name in an existing folder", "absent.tim", 1, b"", [])  # it converts nothing
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("windows-dialog: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
