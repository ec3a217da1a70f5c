#!/usr/bin/env python3
"""Frames of 2048 x 2048 16-bit pixels read from Python through the C
interface (examples/read_file.py) beside tifffile (run by scripts/bench-python).

Files, written once and read once to warm the page cache: one page written by
tifffile (uncompressed, one strip), and a stack of 50 frames in the library's
own TIFF flavour, one strip per frame, written by bench_once_zov's fixture
writer (libtiff). Cases:

  one frame               ZovFile(...).frame(0)            tifffile.imread(path)
  50 frames, new arrays   frame(seq) for each frame        page.asarray() for each page
  50 frames, one array    frame(seq, out=a) for each       page.asarray(out=a) for each

For every case, PAIRS pairs of fresh processes, ours and tifffile in turn (A B,
then B A), each timing itself from before the file's open to after its last
frame is an array (modules and the library loaded before the timer). Prints
the medians, their ratio ours / tifffile (1.0 = as fast; below, faster), the
median and range of the pairs' own ratios and the median page faults in the
timed window. The two
sides' last frames must be equal.

Usage: bench_python.py --library LIB --fixture-writer BENCH_ONCE_ZOV --work DIR [--pairs N]
       bench_python.py --run ours|tifffile CASE PATH --library LIB   (one timed run)
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples")
CASES = {
    "one": ("one frame", "frame.tif", 1),
    "new": ("50 frames, new arrays", "stack.tif", 50),
    "reuse": ("50 frames, one array", "stack.tif", 50),
}


def timed_run(who, case, path, library):
    """One timed read in this process; prints ns=, faults=, check=."""
    import numpy as np
    if who == "ours":
        sys.dont_write_bytecode = True
        sys.path.insert(0, EXAMPLES)
        import read_file
        read_file.load_library(library)
    else:
        import tifffile
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    start = time.perf_counter_ns()
    if who == "ours":
        with read_file.ZovFile(path, library) as f:
            if case == "one":
                a = f.frame(0)
            else:
                a = None
                for seq in range(f.frame_count):
                    a = f.frame(seq, out=a if case == "reuse" else None)
    else:
        if case == "one":
            a = tifffile.imread(path)
        else:
            with tifffile.TiffFile(path) as t:
                a = None
                for page in t.pages:
                    a = page.asarray(out=a if case == "reuse" else None)
    ns = time.perf_counter_ns() - start
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
    pixels = np.asarray(a).reshape(2048, 2048)
    print("ns=%d faults=%d check=%d,%d" % (ns, faults, int(pixels.sum(dtype=np.uint64)), int(pixels[1000, 7])))


def make_files(work, writer):
    os.makedirs(work, exist_ok=True)
    import numpy as np
    import tifffile
    frame = os.path.join(work, "frame.tif")
    if not os.path.exists(frame):
        y, x = np.mgrid[0:2048, 0:2048]
        tifffile.imwrite(frame, ((1000 + 3 * x + 2 * y) % 65536).astype(np.uint16))
    stack = os.path.join(work, "stack.tif")
    if not os.path.exists(stack):
        subprocess.run([writer, "fixture", "tiff1", "2048", "2048", "50", stack], check=True)
    for path in (frame, stack):
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass


def one_run(args, who, case):
    path = os.path.join(args.work, CASES[case][1])
    p = subprocess.run([sys.executable, os.path.abspath(__file__), "--run", who, case, path, "--library", args.library],
                       capture_output=True, text=True)
    fields = dict(item.split("=") for item in p.stdout.split()) if p.returncode == 0 else {}
    if "ns" not in fields:
        sys.exit("failed: %s %s\n%s%s" % (who, case, p.stdout, p.stderr))
    return int(fields["ns"]) / 1e6, int(fields["faults"]), fields["check"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", nargs=3, metavar=("WHO", "CASE", "PATH"))
    parser.add_argument("--library", required=True)
    parser.add_argument("--fixture-writer")
    parser.add_argument("--work")
    parser.add_argument("--pairs", type=int, default=11)
    args = parser.parse_args()
    if args.run:
        timed_run(*args.run, args.library)
        return
    make_files(args.work, args.fixture_writer)
    results = {}
    for case in CASES:
        one_run(args, "ours", case)  # the programs' files into the page cache too
        one_run(args, "tifffile", case)
        runs = {"ours": [], "tifffile": []}
        for i in range(args.pairs):
            order = ["ours", "tifffile"] if i % 2 == 0 else ["tifffile", "ours"]
            for who in order:
                runs[who].append(one_run(args, who, case))
        checks = {r[2] for who in runs for r in runs[who]}
        if len(checks) != 1:
            sys.exit("%s: the two sides read different pixels: %s" % (case, checks))
        results[case] = runs
    print("%d pairs of fresh processes per case, alternating; medians; warm page cache" % args.pairs)
    print()
    print("| case | ours (ms) | tifffile (ms) | ours / tifffile | paired: median (range) | page faults, ours / tifffile |")
    print("|---|---|---|---|---|---|")
    for case, runs in results.items():
        ours = [r[0] for r in runs["ours"]]
        theirs = [r[0] for r in runs["tifffile"]]
        paired = [o / t for o, t in zip(ours, theirs)]
        faults = (statistics.median(r[1] for r in runs["ours"]), statistics.median(r[1] for r in runs["tifffile"]))
        print("| %s | %.2f | %.2f | %.2f | %.2f (%.2f-%.2f) | %d / %d |"
              % (CASES[case][0], statistics.median(ours), statistics.median(theirs),
                 statistics.median(ours) / statistics.median(theirs), statistics.median(paired), min(paired),
                 max(paired), *faults))


if __name__ == "__main__":
    main()
