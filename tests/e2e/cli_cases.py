#!/usr/bin/env python3
"""Runs the command-line table (cli_table.py) on the Linux build: each case
in a sandbox of its own, checking standard output, standard error, the exit
status and the BMP files written.

Usage: cli_cases.py PATH_TO_TIMCONV VERSION
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cli_table import CASES, TIM4, check, for_platform  # noqa: E402

NOBODY = 65534


def make_sandbox(root, program, case):
    bin_dir, work = os.path.join(root, "bin"), os.path.join(root, "work")
    out = os.path.join(work, "out")
    for d in (bin_dir, work, out):
        os.makedirs(d)
    shutil.copy(program, os.path.join(bin_dir, "timconv"))
    for folder in case.get("folders", []):
        os.makedirs(os.path.join(work, folder), exist_ok=True)
    for name, content in case.get("files", {}).items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    setup = case.get("setup", [])
    if "fifo" in setup:
        os.mkfifo(os.path.join(work, "F.TIM"))
    if "dangling" in setup:
        os.symlink(os.path.join(work, "gone"), os.path.join(work, "B.TIM"))
    if "blocked_a" in setup:
        os.mkdir(os.path.join(out, "A.BMP"))
    if "newline_name" in setup:
        with open(os.path.join(work, "a\nskipped: x.TIM"), "wb") as f:
            f.write(TIM4)
    return bin_dir, work, out


def unprivileged():
    """Root writes into read-only folders: the run then goes as nobody."""
    if os.geteuid() == 0:
        os.setgid(NOBODY)
        os.setuid(NOBODY)


def run_case(program, version, case):
    root = tempfile.mkdtemp(prefix="timconv-cli-")
    try:
        bin_dir, work, out = make_sandbox(root, program, case)
        setup = case.get("setup", [])
        preexec = None
        if "read_only_out" in setup or "read_only_bin" in setup:
            for folder, _, names in os.walk(root):
                os.chmod(folder, 0o755)
                for name in names:
                    path = os.path.join(folder, name)
                    os.chmod(path, os.stat(path).st_mode | stat.S_IROTH)
            os.chmod(out if "read_only_out" in setup else bin_dir, 0o555)
            preexec = unprivileged
        # "merged": standard error into the same pipe, as a log file gets
        # them; the lines must then read in the order they were written.
        merged = case.get("merged", False)
        process = subprocess.run([os.path.join(bin_dir, "timconv")] + case["args"], cwd=work,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                                 timeout=60, preexec_fn=preexec)
        if merged:
            process.stderr = process.stdout
        listed = out if case.get("where", "out") == "out" else bin_dir
        outputs = [n for n in os.listdir(listed) if n.upper().endswith((".BMP", ".PNG"))]
        leftovers = [n for n in os.listdir(listed) if n.endswith(".tmp")]
        sizes = {n: os.path.getsize(os.path.join(listed, n)) for n in outputs
                 if os.path.isfile(os.path.join(listed, n))}
        problems = check(case, process.returncode, process.stdout.decode("utf-8", "replace").splitlines(),
                         process.stderr.decode("utf-8", "replace").splitlines(), outputs, sizes,
                         {"out": "out/", "bin": bin_dir + "/", "version": version})
        if leftovers:
            problems.append("temporary files left: %r" % leftovers)
        return problems
    finally:
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        shutil.rmtree(root, ignore_errors=True)


def main():
    program, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    passed = failed = 0
    for case in CASES:
        case = for_platform(case, windows=False)
        problems = run_case(program, version, case)
        if problems:
            failed += 1
            print("FAILED: %s" % case["what"])
            for problem in problems:
                print("    " + problem)
        else:
            passed += 1
            print("ok: %s" % case["what"])
    print("cli-cases: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
