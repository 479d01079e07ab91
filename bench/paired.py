#!/usr/bin/python3
"""Paired runs of several timconv binaries over batch.py's corpus, for a
before/after comparison: each round runs every binary once, in a fresh
random order, with its BMP files removed before the run (outside the
timing). Reports the median wall and CPU (user + system) times and the
medians of the per-round ratios against the first binary. Usage:

  bench/paired.py WORK ROUNDS NAME...

WORK holds `corpus` (batch.py's, for instance BUILD/batch/corpus) and one
folder NAME with a `timconv` in it for each binary; the BMP files go next
to each binary.
"""
import os
import random
import statistics
import subprocess
import sys
import time



def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    wall = {n: [] for n in names}
    cpu = {n: [] for n in names}
    for _ in range(rounds):
        order = names[:]
        random.shuffle(order)
        for name in order:
            folder = os.path.join(work, name)
            for f in os.listdir(folder):
                if f.endswith(".BMP"):
                    os.remove(os.path.join(folder, f))
            start = time.perf_counter()
            child = subprocess.Popen([os.path.join(folder, "timconv"), "corpus/*"], cwd=work,
                                     stdout=subprocess.DEVNULL)
            _, status, usage = os.wait4(child.pid, 0)
            wall[name].append(time.perf_counter() - start)
            cpu[name].append(usage.ru_utime + usage.ru_stime)
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit("%s/timconv failed with status %d" % (name, os.waitstatus_to_exitcode(status)))
    for label, times in (("wall", wall), ("cpu", cpu)):
        for name in names:
            print("%-4s %-8s median %.1f ms (%.1f-%.1f)" % (label, name, 1e3 * statistics.median(times[name]),
                                                          1e3 * min(times[name]), 1e3 * max(times[name])))
        for name in names[1:]:
            ratios = [b / a for a, b in zip(times[names[0]], times[name])]
            print("%-4s %s / %s, per-round ratio: median %.3f (%.3f-%.3f)" % (
                label, name, names[0], statistics.median(ratios), min(ratios), max(ratios)))


if __name__ == "__main__":
    main()
