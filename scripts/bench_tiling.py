#!/usr/bin/env python3
"""Split and merge benchmark driver (run by scripts/bench-tiling).

Writes the two sources once (2048 x 2048 16-bit, 20 frames; uncompressed,
and deflated at level 6) and the tiles each merge starts from, then for every
repetition runs each case and the plain copy of the uncompressed file
alternately (A B, then B A), each in a fresh process that times its one
operation. The outputs of a run are removed before the next, outside the
timing, and dirty pages are written back before every run. Prints the
medians, the ratio library time / copy time (how many copies of the frames
the operation costs) and the merged file's size over the uncompressed
source's.

Goals: uncompressed split and merge at most 2x the copy; zlib split at most
4x, merge at most 3x; merged file at most 1.05x.

With BENCH_OLD_BIN set to the benchmark folder of another build of the
library (an earlier commit's build/bench/bench), its bench_tiling runs each
case in the same alternation, and the table gets its median and old time /
our time: old and new compared in one run.

Usage: bench_tiling.py <bench-binary-dir> <work-dir> <repetitions>
"""
import os
import re
import shutil
import statistics
import subprocess
import sys

BIN, WORK, REPS = sys.argv[1], sys.argv[2], int(sys.argv[3])
PROG = os.path.join(BIN, "bench_tiling")
OLD_BIN = os.environ.get("BENCH_OLD_BIN")
OLD = os.path.join(OLD_BIN, "bench_tiling") if OLD_BIN else None
GOALS = {("uncompressed", "split"): 2, ("uncompressed", "merge"): 2, ("zlib", "split"): 4, ("zlib", "merge"): 3}


def path(name):
    return os.path.join(WORK, name)


def remove(p):
    if os.path.isdir(p):
        shutil.rmtree(p)
    elif os.path.exists(p):
        os.unlink(p)


def run(args, outputs, prog=PROG):
    for p in outputs:
        remove(p)
    os.sync()
    p = subprocess.run([prog] + args, capture_output=True, text=True)
    m = re.search(r"ns=(\d+)", p.stdout)
    if p.returncode != 0 or not m:
        sys.exit(f"failed: {' '.join(args)}\n{p.stdout}{p.stderr}")
    return int(m.group(1)) / 1e6


def main():
    os.makedirs(WORK, exist_ok=True)
    sources = {"uncompressed": path("src-raw.qv5"), "zlib": path("src-zlib.qv5")}
    for kind, src in sources.items():
        subprocess.run([PROG, "source", "raw" if kind == "uncompressed" else "zlib", src], check=True)
        tiles = path(f"tiles-{kind}")
        os.makedirs(tiles, exist_ok=True)
        run(["split", src, tiles + "/t_"], [])
    copy = ["copy", sources["uncompressed"], path("copy.qv5")], [path("copy.qv5")]
    cases = []
    for kind in sources:
        out = path(f"split-{kind}")
        cases.append(((kind, "split"), (["split", sources[kind], out + "/t_"], [out]), [out]))
        merged = path(f"merged-{kind}.qv5")
        cases.append(((kind, "merge"), (["merge", merged, path(f"tiles-{kind}") + "/t_"], [merged]), []))
    times = {c[0]: {"ours": [], "copy": [], "old": []} for c in cases}
    run(*copy)  # the programs and the source's pages warm
    for rep in range(REPS):
        print(f"repetition {rep + 1} of {REPS}", file=sys.stderr)
        for key, ours, dirs in cases:
            order = [("ours", ours, PROG), ("copy", copy, PROG)] + ([("old", ours, OLD)] if OLD else [])
            if rep % 2:
                order.reverse()
            for who, (args, outputs), prog in order:
                for d in dirs:
                    remove(d)
                    os.makedirs(d)
                times[key][who].append(run(args, [o for o in outputs if o not in dirs], prog))
    size = os.path.getsize(sources["uncompressed"])
    print(f"{os.cpu_count()} hardware threads; medians of {REPS} alternating runs, each a fresh process "
          "timing its one operation")
    print()
    old_head, old_rule = (" old (ms) | old / ours |", "---|---|") if OLD else ("", "")
    print(f"| case | library (ms) | copy (ms) | x copy | paired | goal | merged size |{old_head}")
    print(f"|---|---|---|---|---|---|---|{old_rule}")
    for key, _, _ in cases:
        t = times[key]
        ours, base = statistics.median(t["ours"]), statistics.median(t["copy"])
        paired = [o / b for o, b in zip(t["ours"], t["copy"])]
        goal = GOALS[key]
        merged = ""
        if key[1] == "merge":
            merged = f"{os.path.getsize(path(f'merged-{key[0]}.qv5')) / size:.3f}x"
        mark = "ok" if ours / base <= goal else "short"
        old = ""
        if t["old"]:
            old_ms = statistics.median(t["old"])
            old = f" {old_ms:.1f} | {old_ms / ours:.2f} |"
        print(f"| {key[0]} {key[1]} | {ours:.1f} | {base:.1f} | {ours / base:.2f}x | "
              f"{min(paired):.2f}-{max(paired):.2f} | <= {goal}x {mark} | {merged} |{old}")
    if not os.environ.get("BENCH_KEEP_FILES"):
        shutil.rmtree(WORK, ignore_errors=True)


main()
