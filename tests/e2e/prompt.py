#!/usr/bin/env python3
"""Runs the built program with no argument on a pseudo-terminal: the prompt
appears on the terminal, in English, a path in a missing folder is asked
again, a chosen file is converted; an empty answer cancels.

Usage: prompt.py PATH_TO_TIMCONV
"""
import os
import pty
import shutil
import struct
import subprocess
import sys
import tempfile
import time

PROMPT = b"Game file to convert (a TIM image, packed block or archive); empty to cancel: "


def tim8():
    clut = struct.pack("<IHHHH", 12 + 4, 0, 0, 2, 1) + struct.pack("<2H", 0, 0x7FFF)
    image = struct.pack("<IHHHH", 12 + 2, 0, 0, 1, 1) + bytes([1, 0])
    return struct.pack("<II", 0x10, 9) + clut + image


def converse(program, cwd, answers):
    """Runs the program on a terminal, answering each prompt in turn.
    Returns (status, terminal text, standard output)."""
    leader, follower = pty.openpty()
    child = subprocess.Popen([program], cwd=cwd, stdin=follower, stdout=subprocess.PIPE,
                             stderr=follower, start_new_session=True,
                             preexec_fn=lambda: __import__("fcntl").ioctl(0, __import__("termios").TIOCSCTTY, 0))
    os.close(follower)
    seen = b""
    for answer in answers:
        # A bound far above the prompt's time, which the loop leaves as soon
        # as the prompt is seen.
        deadline = time.time() + 60
        prompts = seen.count(PROMPT)
        while seen.count(PROMPT) == prompts and time.time() < deadline:
            try:
                seen += os.read(leader, 4096)
            except OSError:
                break
        os.write(leader, answer)
    out, _ = child.communicate(timeout=20)
    try:
        while True:
            chunk = os.read(leader, 4096)
            if not chunk:
                break
            seen += chunk
    except OSError:
        pass
    os.close(leader)
    return child.returncode, seen, out


def main():
    root = tempfile.mkdtemp(prefix="timconv-prompt-")
    try:
        program = os.path.join(root, "timconv")
        shutil.copy(sys.argv[1], program)
        os.mkdir(os.path.join(root, "data"))
        with open(os.path.join(root, "data", "Pic.tim"), "wb") as f:
            f.write(tim8())
        problems = []

        status, terminal, out = converse(program, root, [b"nowhere/Pic.tim\n", b"data/Pic.tim\n"])
        if status != 0 or out != b"data/Pic.tim\n":
            problems.append("choose: status %r, output %r" % (status, out))
        if b"nowhere" not in terminal or terminal.count(PROMPT) != 2:
            problems.append("choose: terminal showed %r" % terminal)
        # Only the prompt's own words: the Windows dialog's filter name
        # (not ASCII) is no part of it.
        if not all(byte < 0x80 for byte in terminal):
            problems.append("choose: the terminal showed text that is not ASCII: %r" % terminal)
        if not os.path.exists(os.path.join(root, "Pic.BMP")):
            problems.append("choose: no Pic.BMP")

        status, terminal, out = converse(program, root, [b"\n"])
        if status != 1 or out != b"":
            problems.append("cancel: status %r, output %r" % (status, out))

        status, terminal, out = converse(program, root, [b"data/none.tim\n"])
        if status != 1 or out != b"":
            problems.append("missing file in an existing folder: status %r, output %r" % (status, out))

        for problem in problems:
            print(problem)
        print("prompt: %d problems" % len(problems))
        return 1 if problems else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
