#!/usr/bin/python3
"""Batch benchmark: timconv over a generated corpus of game files, against
the I/O floor and ImageMagick, measured in paired rounds.

  1. make_corpus writes the corpus (plain and packed TIM images, archives,
     composite groups; about 50 MB).
  2. timconv converts it in ONE run: `timconv 'corpus/*'`.
  3. io_floor reads every input file and writes files of the same sizes as
     timconv's outputs: the cost of the file system alone; and twice more,
     each time writing so that no reader sees half a file: with --unnamed,
     each file made without a name and linked at its name when complete,
     as timconv writes new outputs on Linux, and with --replace, each file
     written to a temporary file and renamed over its name, as timconv
     replaces outputs (and writes them where there are no unnamed files).
  4. ImageMagick's `mogrify -format bmp` converts the plain TIM files, and
     timconv converts the same files, for a like-for-like figure.
  5. corpus_decode times the decoding alone: every packed block of the
     corpus by unpack_block, and the same decoded bytes by libdeflate, in
     rounds of its own.

Steps 2 to 4 run in rounds (--rounds, at least 15 for figures to quote):
each round runs every command once, in a fresh random order, with its
outputs removed before it (outside the timing), so every run writes new
files. Every ratio is taken per round, from the times of the same round,
and reported as the median of the rounds with the lowest and highest round
beside it; the medians of the times are the headline, best-of times stand
beside them. Peak resident memory is measured in one more run under
/usr/bin/time (GNU time's %M); the ru_maxrss of a child of this script
would also count the Python image it was forked from. Usage:

  bench/batch.py [--build build-bench] [--work DIR] [--rounds 15] [--scale 1] [--seed S]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def run_timed(command, cwd):
    """Runs command, returns (wall seconds, peak resident KiB, stdout)."""
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed with status %d:\n%s" % (" ".join(command), child.returncode,
                                                    output.decode(errors="replace")[-2000:]))
    return wall, usage.ru_maxrss, output


def clear_outputs(folder, suffixes):
    for name in os.listdir(folder):
        if name.lower().endswith(suffixes):
            os.remove(os.path.join(folder, name))


def folder_bytes(folder, suffixes=None):
    total = 0
    for name in os.listdir(folder):
        if suffixes is None or name.lower().endswith(suffixes):
            total += os.path.getsize(os.path.join(folder, name))
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench", help="build folder with timconv and bench/")
    parser.add_argument("--work", default=None, help="scratch folder (default BUILD/batch)")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--seed", type=int, default=None, help="seed of the random orders (default: fresh)")
    parser.add_argument("--scale", default="1", help="corpus size factor for make_corpus")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    work = os.path.abspath(args.work or os.path.join(build, "batch"))
    timconv = os.path.join(build, "timconv")
    make_corpus = os.path.join(build, "bench", "make_corpus")
    io_floor = os.path.join(build, "bench", "io_floor")
    corpus_decode = os.path.join(build, "bench", "corpus_decode")
    for program in (timconv, make_corpus, io_floor, corpus_decode):
        if not os.access(program, os.X_OK):
            sys.exit("missing %s: build with -DTIMCONV_BENCH=ON first" % program)

    if os.path.isdir(work):
        shutil.rmtree(work)
    corpus, plain = os.path.join(work, "corpus"), os.path.join(work, "plain")
    # mogrify writes next to its inputs: it gets a copy of the plain files.
    magick = os.path.join(work, "magick")
    out_all, out_plain, out_floor = (os.path.join(work, d) for d in ("out-all", "out-plain", "out-floor"))
    for folder in (corpus, plain, magick, out_all, out_plain, out_floor):
        os.makedirs(folder)
    subprocess.run([make_corpus, corpus, args.scale], check=True)
    for name in sorted(os.listdir(corpus)):
        if name.startswith("P"):
            shutil.copy(os.path.join(corpus, name), plain)
            shutil.copy(os.path.join(corpus, name), magick)
    # timconv writes its BMP files next to itself.
    for folder in (out_all, out_plain):
        shutil.copy(timconv, folder)
    inputs = sorted(os.listdir(corpus))
    input_bytes = folder_bytes(corpus)

    # One conversion first: it gives the output sizes for the floor.
    run_timed([os.path.join(out_all, "timconv"), "corpus/*"], work)
    outputs = sorted(n for n in os.listdir(out_all) if n.endswith(".BMP"))
    output_bytes = folder_bytes(out_all, (".bmp",))
    sizes = os.path.join(work, "sizes.txt")
    with open(sizes, "w") as f:
        for name in outputs:
            f.write("%s %d\n" % (name, os.path.getsize(os.path.join(out_all, name))))

    has_tim = b"TIM" in subprocess.run(["mogrify", "-list", "format"], capture_output=True).stdout
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 32)
    order = random.Random(seed)

    def timconv_all():
        clear_outputs(out_all, (".bmp",))
        return run_timed([os.path.join(out_all, "timconv"), "corpus/*"], work)

    def floor():
        clear_outputs(out_floor, (".bmp",))
        return run_timed([io_floor, corpus, sizes, out_floor], work)

    def floor_unnamed():
        clear_outputs(out_floor, (".bmp",))
        return run_timed([io_floor, "--unnamed", corpus, sizes, out_floor], work)

    def floor_replacing():
        clear_outputs(out_floor, (".bmp",))
        return run_timed([io_floor, "--replace", corpus, sizes, out_floor], work)

    def timconv_plain():
        clear_outputs(out_plain, (".bmp",))
        return run_timed([os.path.join(out_plain, "timconv"), "plain/*"], work)

    def mogrify():
        clear_outputs(magick, (".bmp",))
        return run_timed(["mogrify", "-format", "bmp"] + sorted(
            os.path.join("magick", n) for n in os.listdir(magick) if n.endswith(".TIM")), work)

    commands = {"timconv": timconv_all, "floor": floor, "floor, unnamed": floor_unnamed, "floor, renamed": floor_replacing,
                "timconv plain": timconv_plain}
    if has_tim:
        commands["mogrify"] = mogrify
    times = {name: [] for name in commands}
    peak = 0
    for round_number in range(args.rounds):
        print("\rround %d of %d" % (round_number + 1, args.rounds), end="", file=sys.stderr, flush=True)
        names = list(commands)
        order.shuffle(names)
        for name in names:
            # Outputs are removed inside the command's function but before
            # its clock starts (run_timed starts it).
            wall, rss, _ = commands[name]()
            times[name].append(wall)
            if name == "timconv":
                peak = max(peak, rss)
    print(file=sys.stderr)

    # Peak memory of one more conversion, from a small parent.
    memory = None
    if os.access("/usr/bin/time", os.X_OK):
        clear_outputs(out_all, (".bmp",))
        _, _, text = run_timed(["/usr/bin/time", "-f", "peak-kib %M", os.path.join(out_all, "timconv"),
                                "corpus/*"], work)
        for line in text.decode(errors="replace").splitlines():
            if line.startswith("peak-kib "):
                memory = int(line.split()[1])

    # Decoding alone, in corpus_decode's own rounds.
    decoding = {"unpack_block": [], "libdeflate": []}
    what = "the packed blocks"
    _, _, text = run_timed([corpus_decode, corpus, str(args.rounds), str(order.randrange(1 << 32))], work)
    for line in text.decode(errors="replace").splitlines():
        words = line.split()
        if len(words) == 8 and words[0] == "round":
            decoding["unpack_block"].append(float(words[3]))
            decoding["libdeflate"].append(float(words[6]))
        elif "packed blocks" in line:
            what = line

    def paired(numerator, denominator):
        """Per-round ratios of two lists of times: (median, lowest, highest)."""
        ratios = [a / b for a, b in zip(numerator, denominator)]
        return statistics.median(ratios), min(ratios), max(ratios)

    def show(label, ratio, best, note=""):
        print("  %-44s %5.2f  (%.2f-%.2f)   best of: %.2f%s" % (label, ratio[0], ratio[1], ratio[2], best, note))

    best = {k: min(v) for k, v in times.items()}
    median = {k: statistics.median(v) for k, v in times.items()}
    kinds = {"P": "plain TIM", "K": "packed TIM", "A": "archive", "C": "composite"}
    counts = {label: sum(1 for n in inputs if n.startswith(p)) for p, label in kinds.items()}
    print()
    print("Corpus: %d files (%s), %.1f MB in; %d BMP files, %.1f MB out" % (
        len(inputs), ", ".join("%d %s" % (c, k) for k, c in counts.items()), input_bytes / 1e6,
        len(outputs), output_bytes / 1e6))
    print("%d rounds, each command once a round in a fresh random order (seed %d)%s" % (
        args.rounds, seed, "; FEWER THAN 15 ROUNDS: a quick look, not figures to quote" if args.rounds < 15 else ""))
    print("Wall time, median (lowest-highest round):")
    for key in times:
        print("  %-14s %8.1f ms  (%.1f-%.1f)" % (key, 1e3 * median[key], 1e3 * min(times[key]), 1e3 * max(times[key])))
    print("Ratios, median of the per-round ratios (lowest-highest round):")
    show("timconv / I/O floor (time)", paired(times["timconv"], times["floor"]), best["timconv"] / best["floor"])
    show("timconv / I/O floor, unnamed files (time)", paired(times["timconv"], times["floor, unnamed"]),
         best["timconv"] / best["floor, unnamed"])
    show("timconv / I/O floor with renames (time)", paired(times["timconv"], times["floor, renamed"]),
         best["timconv"] / best["floor, renamed"])
    if "mogrify" in times:
        made = sum(1 for n in os.listdir(magick) if n.endswith(".bmp"))
        show("mogrify / timconv on the plain files (time)", paired(times["mogrify"], times["timconv plain"]),
             best["mogrify"] / best["timconv plain"],
             "   (mogrify wrote %d BMP files for %d TIM files)" % (made, counts["plain TIM"]))
    else:
        print("  mogrify: this ImageMagick has no TIM reader")
    if decoding["unpack_block"]:
        ours, theirs = decoding["unpack_block"], decoding["libdeflate"]
        print("Decoding alone (%s), %d rounds of corpus_decode:" % (what, len(ours)))
        print("  unpack_block   %8.1f ms  (%.1f-%.1f)" % (statistics.median(ours), min(ours), max(ours)))
        print("  libdeflate     %8.1f ms  (%.1f-%.1f)  (the same decoded bytes)" % (
            statistics.median(theirs), min(theirs), max(theirs)))
        show("unpack_block / libdeflate (speed)", paired(theirs, ours), min(theirs) / min(ours))
        floor_ms = 1e3 * median["floor"]
        print("  (I/O floor + libdeflate's decoding) / I/O floor, from the medians (not paired): %.2f" % (
            (floor_ms + statistics.median(theirs)) / floor_ms))
    if memory is not None:
        print("timconv peak resident:      %.2f MiB" % (memory / 1024))
    else:
        print("timconv peak resident:      at most %.2f MiB (ru_maxrss, forked from Python)" % (peak / 1024))


if __name__ == "__main__":
    main()
