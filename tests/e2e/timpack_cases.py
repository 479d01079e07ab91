#!/usr/bin/env python3
"""Runs timpack's command-line table (timpack_table.py) on the Linux build,
each case in a sandbox of its own.

Usage: timpack_cases.py PATH_TO_TIMPACK VERSION
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from timpack_table import CASES, check, for_platform  # noqa: E402


def make_sandbox(root, case):
    work = os.path.join(root, "work")
    os.makedirs(os.path.join(work, "out"))
    for name, content in case.get("files", {}).items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    return work


def read_work(work):
    def read(name):
        path = os.path.join(work, name)
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()
    return read


def run_case(program, version, case):
    root = tempfile.mkdtemp(prefix="timpack-cli-")
    try:
        work = make_sandbox(root, case)
        process = subprocess.run([program] + case["args"], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        out = os.path.join(work, "out")
        problems = check(case, process.returncode, process.stdout.decode("utf-8", "replace").splitlines(),
                         process.stderr.decode("utf-8", "replace").splitlines(), os.listdir(out), read_work(work),
                         {"out": "out/", "version": version})
        leftovers = [n for folder in (work, out) for n in os.listdir(folder) if n.endswith(".tmp")]
        if leftovers:
            problems.append("temporary files left: %r" % leftovers)
        return problems
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    program, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    failed = 0
    for case in CASES:
        problems = run_case(program, version, for_platform(case, windows=False))
        if problems:
            failed += 1
            print("FAILED: %s" % case["what"])
            for problem in problems:
                print("    " + problem)
        else:
            print("ok: %s" % case["what"])
    print("timpack cases: %d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
