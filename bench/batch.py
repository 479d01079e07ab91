#!/usr/bin/python3
"""Batch benchmark: one run of timconv over a generated corpus of game files,
against the I/O floor and ImageMagick, all measured in the same run.

  1. make_corpus writes the corpus (plain and packed TIM images, archives,
     composite groups; about 50 MB).
  2. timconv converts it in ONE run: `timconv 'corpus/*'`.
  3. io_floor reads every input file and writes files of the same sizes as
     timconv's outputs: the cost of the file system alone.
  4. ImageMagick's `mogrify -format bmp` converts the plain TIM files, and
     timconv converts the same files, for a like-for-like figure.
  5. corpus_decode times the decoding alone: every packed block of the
     corpus by unpack_block, and the same decoded bytes by libdeflate.

Each measurement is repeated (--runs, interleaved, outputs removed between
runs outside the timing); the best wall time of each counts. Peak resident
memory is measured in one more run under /usr/bin/time (GNU time's %M); the
ru_maxrss of a child of this script would also count the Python image it was
forked from. Usage:

  bench/batch.py [--build build-bench] [--work DIR] [--runs 5] [--scale 1]
"""
import argparse
import os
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
    parser.add_argument("--runs", type=int, default=5)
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
    times = {"timconv": [], "floor": [], "timconv plain": [], "mogrify": []}
    peak = {"timconv": 0, "timconv plain": 0}
    for _ in range(args.runs):
        clear_outputs(out_all, (".bmp",))
        wall, rss, _ = run_timed([os.path.join(out_all, "timconv"), "corpus/*"], work)
        times["timconv"].append(wall)
        peak["timconv"] = max(peak["timconv"], rss)

        clear_outputs(out_floor, (".bmp",))
        wall, _, _ = run_timed([io_floor, corpus, sizes, out_floor], work)
        times["floor"].append(wall)

        clear_outputs(out_plain, (".bmp",))
        wall, rss, _ = run_timed([os.path.join(out_plain, "timconv"), "plain/*"], work)
        times["timconv plain"].append(wall)
        peak["timconv plain"] = max(peak["timconv plain"], rss)

        if has_tim:
            clear_outputs(magick, (".bmp",))
            wall, _, _ = run_timed(["mogrify", "-format", "bmp"] + sorted(
                os.path.join("magick", n) for n in os.listdir(magick) if n.endswith(".TIM")), work)
            times["mogrify"].append(wall)

    # Peak memory of one more conversion, from a small parent.
    memory = None
    if os.access("/usr/bin/time", os.X_OK):
        clear_outputs(out_all, (".bmp",))
        _, _, text = run_timed(["/usr/bin/time", "-f", "peak-kib %M", os.path.join(out_all, "timconv"),
                                "corpus/*"], work)
        for line in text.decode(errors="replace").splitlines():
            if line.startswith("peak-kib "):
                memory = int(line.split()[1])

    # Decoding alone, best of as many repetitions.
    decoding = {}
    _, _, text = run_timed([corpus_decode, corpus, str(max(args.runs, 1))], work)
    for line in text.decode(errors="replace").splitlines():
        words = line.split()
        if len(words) == 3 and words[2] == "ms":
            decoding[words[0]] = float(words[1])
        elif "packed blocks" in line:
            decoding["what"] = line

    best = {k: min(v) for k, v in times.items() if v}
    median = {k: statistics.median(v) for k, v in times.items() if v}
    kinds = {"P": "plain TIM", "K": "packed TIM", "A": "archive", "C": "composite"}
    counts = {label: sum(1 for n in inputs if n.startswith(p)) for p, label in kinds.items()}
    print()
    print("Corpus: %d files (%s), %.1f MB in; %d BMP files, %.1f MB out" % (
        len(inputs), ", ".join("%d %s" % (c, k) for k, c in counts.items()), input_bytes / 1e6,
        len(outputs), output_bytes / 1e6))
    print("Wall time, best of %d (median):" % args.runs)
    for key in best:
        print("  %-14s %8.1f ms  (%.1f ms)" % (key, 1e3 * best[key], 1e3 * median[key]))
    print("timconv / I/O floor:        %.2f  (target at most 1.5)" % (best["timconv"] / best["floor"]))
    if "mogrify" in best:
        made = sum(1 for n in os.listdir(magick) if n.endswith(".bmp"))
        print("mogrify / timconv, plain:   %.1f  (mogrify wrote %d BMP files for %d TIM files)" % (
            best["mogrify"] / best["timconv plain"], made, counts["plain TIM"]))
    else:
        print("mogrify: this ImageMagick has no TIM reader")
    if "unpack_block" in decoding and "libdeflate" in decoding:
        floor_ms = 1e3 * best["floor"]
        print("Decoding alone (%s):" % decoding.get("what", "the packed blocks"))
        print("  unpack_block   %8.1f ms" % decoding["unpack_block"])
        print("  libdeflate     %8.1f ms  (the same decoded bytes)" % decoding["libdeflate"])
        print("(I/O floor + libdeflate decoding) / I/O floor: %.2f" % ((floor_ms + decoding["libdeflate"]) / floor_ms))
    if memory is not None:
        print("timconv peak resident:      %.2f MiB (target under 6)" % (memory / 1024))
    else:
        print("timconv peak resident:      at most %.2f MiB (ru_maxrss, forked from Python; target under 6)"
              % (peak["timconv"] / 1024))


if __name__ == "__main__":
    main()
