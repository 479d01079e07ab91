#!/usr/bin/python3
"""Paired runs of two or more block_decode binaries on packed block files,
for a before/after figure of the decoder alone: in each round every binary
decodes each block file REPEAT times (one process), the binaries in a fresh
random order. Prints, for each block, the median time of each binary and
the median of the per-round ratios against the first binary, with the
lowest and highest round. The blocks come from
`timconv_bench --write-blocks FOLDER`. Usage:

  bench/paired_blocks.py [--rounds 21] [--repeat 300] [--cpu 6] BLOCK... -- BINARY...
"""
import argparse
import random
import statistics
import subprocess
import sys
import time


def main():
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    binaries = sys.argv[split + 1:]
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--repeat", type=int, default=300)
    parser.add_argument("--cpu", default="6", help="the core to pin to (taskset -c)")
    parser.add_argument("blocks", nargs="+")
    args = parser.parse_args(sys.argv[1:split])
    blocks = args.blocks
    if len(binaries) < 2:
        sys.exit(__doc__)
    for block in blocks:
        times = {b: [] for b in binaries}
        for _ in range(args.rounds):
            order = binaries[:]
            random.shuffle(order)
            for binary in order:
                start = time.perf_counter()
                subprocess.run(["taskset", "-c", args.cpu, binary, "--repeat", str(args.repeat), block],
                               stdout=subprocess.DEVNULL, check=True)
                times[binary].append(time.perf_counter() - start)
        first = times[binaries[0]]
        print(block)
        for binary in binaries:
            ratios = [t / f for t, f in zip(times[binary], first)]
            print("  %-40s %8.1f ms   / first: %.3f (%.3f-%.3f)" % (
                binary, 1e3 * statistics.median(times[binary]), statistics.median(ratios), min(ratios),
                max(ratios)))


if __name__ == "__main__":
    main()
