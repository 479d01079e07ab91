#!/usr/bin/env python3
"""timpack --replace on game files that others share: through a symbolic
link (the file it names is replaced, the link stays), files of modes 600
and 444 (the new file keeps the mode), and two runs at once on one archive,
each putting back a picture of its own, many times over: every run that
says it wrote has its edit in the file, the other one says why it did not.

Usage: timpack_replace.py TIMPACK
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from tim_images import archive, tim_indexed  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timpack_table import EDITED_BMP, EDITED_TIM, TIM4  # noqa: E402

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what)


def write(path, content):
    with open(path, "wb") as f:
        f.write(content)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def replace(timpack, work, *arguments):
    return subprocess.run([timpack, "--replace"] + list(arguments), cwd=work, capture_output=True, text=True)


def through_a_link(timpack, work):
    write(os.path.join(work, "REAL.TIM"), TIM4)
    os.symlink("REAL.TIM", os.path.join(work, "A.TIM"))
    write(os.path.join(work, "A.BMP"), EDITED_BMP)
    process = replace(timpack, work, "A.TIM", "A.BMP")
    expect(process.returncode == 0, "link: status %d: %s" % (process.returncode, process.stdout))
    expect(os.path.islink(os.path.join(work, "A.TIM")), "link: A.TIM is no longer a link")
    expect(read(os.path.join(work, "REAL.TIM")) == EDITED_TIM, "link: the file the link names is not the new one")
    print("ok: through a link")


def keeps_the_mode(timpack, work):
    for mode in (0o600, 0o444, 0o640):
        name = "M%o.TIM" % mode
        path = os.path.join(work, name)
        write(path, TIM4)
        os.chmod(path, mode)
        write(os.path.join(work, "M%o.BMP" % mode), EDITED_BMP)
        process = replace(timpack, work, name, "M%o.BMP" % mode)
        expect(process.returncode == 0, "mode %o: status %d: %s" % (mode, process.returncode, process.stdout))
        expect(read(path) == EDITED_TIM, "mode %o: not replaced" % mode)
        got = stat.S_IMODE(os.stat(path).st_mode)
        expect(got == mode, "mode %o: the new file has mode %o" % (mode, got))
    print("ok: modes kept")


def two_runs_at_once(timpack, work, rounds=40):
    """Two runs, each editing its own picture of one archive, started
    together: every run with status 0 has its edit in the file; a run that
    lost says so with status 1."""
    pictures = [TIM4, TIM4]
    game = os.path.join(work, "R.PAK")
    write(os.path.join(work, "R00.BMP"), EDITED_BMP)
    write(os.path.join(work, "R01.BMP"), EDITED_BMP)
    lost = 0
    for k in range(rounds):
        write(game, archive(pictures))
        runs = [subprocess.Popen([timpack, "--replace", "R.PAK", name], cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for name in ("R00.BMP", "R01.BMP")]
        results = [(run.wait(), run.communicate()[0]) for run in runs]
        final = read(game)
        for index, (status, out) in enumerate(results):
            # The picture this run put back, as it stands in the final file.
            mine = final[8:8 + len(TIM4)] if index == 0 else final[8 + len(TIM4):]
            if status == 0:
                expect(mine == EDITED_TIM, "round %d: run %d said it wrote, but its edit is lost" % (k, index))
            else:
                lost += 1
                expect("nothing was written" in out, "round %d: run %d failed without saying why: %r" % (k, index, out))
            expect(status in (0, 1), "round %d: run %d: status %d" % (k, index, status))
    print("ok: two runs at once, %d rounds (%d runs found the file taken or changed)" % (rounds, lost))


def main():
    timpack = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="timpack-replace-")
    passed = failed = 0
    try:
        for test in (through_a_link, keeps_the_mode, two_runs_at_once):
            work = os.path.join(root, test.__name__)
            os.makedirs(work)
            before = len(failures)
            test(timpack, work)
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
