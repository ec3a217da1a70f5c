#!/usr/bin/env python3
"""Read-once and write-once benchmark driver (run by scripts/bench).

Writes each fixture once (untimed), warms the page cache, then for every
repetition runs, per case, the library's program and the baseline program
alternately (A B, then B A on the next repetition), each in a fresh process
that times itself from the file's open to its close. Prints the medians, the
ratio baseline time / our time (1.0 = as fast as the minimal program that
moves the same bytes), and the time per frame at 400 and at 4,000 frames.

A case whose first pair of runs takes over BENCH_SLOW_PAIR_SECONDS (10 by
default) gets at most 3 repetitions, so that a pathologically slow case cannot
stretch the whole run past a few minutes; the table shows each case's count.
The files are removed at the end unless BENCH_KEEP_FILES is set.

The thread cases read all frames of one file on 1, 2, 4 and 8 threads, each
thread with a handle of its own (a thread pool over one file), beside the
same number of threads copying (and inflating) the same bytes from the page
cache; their table gives each count's rate as a multiple of one thread's.

With BENCH_OLD_BIN set to the benchmark folder of another build of the
library (an earlier commit's build/bench/bench), its bench_once_zov runs in the
same alternation, and the table gets its median and old time / our time (how
many times as fast this build is): old and new compared in one run.

Usage: bench_once.py <bench-binary-dir> <work-dir> <repetitions> [case-filter]
"""
import concurrent.futures
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time

BIN, WORK, REPS = sys.argv[1], sys.argv[2], int(sys.argv[3])
FILTER = re.compile(sys.argv[4]) if len(sys.argv) > 4 else None
SLOW_PAIR_MS = float(os.environ.get("BENCH_SLOW_PAIR_SECONDS", "10")) * 1e3
SLOW_REPS = 3
ZOV = os.path.join(BIN, "bench_once_zov")
OLD_BIN = os.environ.get("BENCH_OLD_BIN")
OLD = os.path.join(OLD_BIN, "bench_once_zov") if OLD_BIN else None
BASE = os.path.join(BIN, "bench_once_baseline")

SHAPES = [(2048, 2048, 50), (128, 128, 400), (128, 128, 4000)]
# kind: (what the file is, the baseline that moves the same bytes)
READS = {
    "raw": ("Qv5 uncompressed", "pread"),
    "zlib0": ("Qv5 zlib level 0 (as the library writes)", "pread + libdeflate"),
    "zlib6": ("Qv5 zlib level 6", "pread + libdeflate"),
    "tiff64": ("own-flavour TIFF stack, 64-row strips", 'libtiff "rm" strip loop'),
    "tiff1": ("own-flavour TIFF stack, one strip per frame", 'libtiff "rm" strip loop'),
}
# Reading one file on several threads, a handle each: the kinds and counts.
THREAD_KINDS = {"raw": "Qv5 uncompressed", "zlib6": "Qv5 zlib level 6"}
THREAD_SHAPES = [(2048, 2048, 50), (128, 128, 4000)]
THREAD_COUNTS = [1, 2, 4, 8]
WRITES = {
    "raw": ("Qv5 uncompressed, written", "pwrite of header, name area, rows"),
    "zlib0": ("Qv5 zlib level 0, written", "compress2 level 0 + the same three pwrites"),
}


def shape_name(shape):
    w, h, f = shape
    return f"{f} x {w}x{h}"


def fixture_path(kind, shape):
    w, h, f = shape
    ext = "tif" if kind.startswith("tiff") else "qv5"
    return os.path.join(WORK, f"{kind}-{w}x{h}x{f}.{ext}")


class Case:
    def __init__(self, op, kind, shape, threads=1):
        self.op, self.kind, self.shape, self.threads = op, kind, shape, threads
        w, h, f = shape
        frame_bytes = str(w * h * 2)
        dims = [str(w), str(h), str(f)]
        if op == "threads":
            self.label, self.baseline = THREAD_KINDS[kind], "pread" if kind == "raw" else "pread + libdeflate"
            path = fixture_path(kind, shape)
            self.ours = [ZOV, "read-threads", str(threads), path]
            self.base = [BASE, f"read-{'raw' if kind == 'raw' else 'zlib'}-threads", str(threads), path, frame_bytes]
        elif op == "read":
            self.label, self.baseline = READS[kind]
            path = fixture_path(kind, shape)
            self.ours = [ZOV, "read", path]
            if kind.startswith("tiff"):
                self.base = [BASE, "read-tiff", path]
            else:
                self.base = [BASE, "read-raw" if kind == "raw" else "read-zlib", path, frame_bytes]
        else:
            self.label, self.baseline = WRITES[kind]
            self.ours = [ZOV, "write", kind] + dims + [os.path.join(WORK, f"out-zov-{kind}.qv5")]
            self.base = [BASE, "write-" + kind] + dims + [os.path.join(WORK, f"out-base-{kind}.qv5")]
        # An older build may not know the thread cases.
        self.old = [OLD] + self.ours[1:] if OLD and op != "threads" else None
        if self.old and op == "write":
            self.old[-1] = os.path.join(WORK, f"out-old-{kind}.qv5")
        self.name = f"{op} {kind} {w}x{h}x{f}" + (f" {threads}" if op == "threads" else "")
        self.times = {"ours": [], "base": [], "old": []}
        self.reps = REPS
        self.checks = set()


def run(cmd, case=None):
    if case is not None and case.op == "write":
        os.sync()  # no earlier run's dirty pages written back during this one
    p = subprocess.run(cmd, capture_output=True, text=True)
    m = re.search(r"ns=(\d+) frames=(\d+) check=([0-9a-f]+)", p.stdout)
    if p.returncode != 0 or not m:
        sys.exit(f"failed: {' '.join(cmd)}\n{p.stdout}{p.stderr}")
    return int(m.group(1)), int(m.group(2)), m.group(3)


def make_fixtures(cases):
    os.makedirs(WORK, exist_ok=True)
    wanted = sorted({(c.kind, c.shape) for c in cases if c.op != "write"})
    jobs = int(os.environ.get("BENCH_FIXTURE_JOBS", "3"))
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = []
        for kind, shape in wanted:
            path = fixture_path(kind, shape)
            cmd = [ZOV, "fixture", kind] + [str(x) for x in shape] + [path]
            futures.append(pool.submit(subprocess.run, cmd, capture_output=True, text=True))
        for (kind, shape), fut in zip(wanted, futures):
            p = fut.result()
            if p.returncode != 0:
                sys.exit(f"fixture {kind} {shape} failed:\n{p.stderr}")


def warm(cases):
    # Every fixture's pages into the page cache, and each program once (its
    # binary and libraries), so no timed run reads from the disk.
    for c in cases:
        if c.op != "write":
            with open(fixture_path(c.kind, c.shape), "rb") as f:
                while f.read(1 << 24):
                    pass
    small = [c for c in cases if c.shape[0] == 128 and c.shape[2] <= 400] or cases
    for c in small:
        run(c.ours, c)
        run(c.base, c)


def main():
    cases = [Case("read", k, s) for s in SHAPES for k in READS] + [Case("write", k, s) for s in SHAPES for k in WRITES]
    cases += [Case("threads", k, s, n) for s in THREAD_SHAPES for k in THREAD_KINDS for n in THREAD_COUNTS]
    if FILTER:
        cases = [c for c in cases if FILTER.search(c.name)]
    t0 = time.time()
    make_fixtures(cases)
    print(f"fixtures written in {time.time() - t0:.0f} s", file=sys.stderr)
    warm(cases)
    for rep in range(REPS):
        print(f"repetition {rep + 1} of {REPS}", file=sys.stderr)
        for c in cases:
            if rep >= c.reps:
                continue
            order = [("ours", c.ours), ("base", c.base)] + ([("old", c.old)] if c.old else [])
            if rep % 2:
                order.reverse()
            for who, cmd in order:
                ns, frames, check = run(cmd, c)
                if frames != c.shape[2]:
                    sys.exit(f"{c.name}: {who} read {frames} frames, expected {c.shape[2]}")
                c.times[who].append(ns / 1e6)
                if c.op != "write":
                    c.checks.add(check)
            if rep == 0 and c.times["ours"][0] + c.times["base"][0] > SLOW_PAIR_MS:
                c.reps = min(REPS, SLOW_REPS)
    print(f"timed in {time.time() - t0:.0f} s", file=sys.stderr)
    report(cases)
    if not os.environ.get("BENCH_KEEP_FILES"):
        shutil.rmtree(WORK, ignore_errors=True)  # a few GiB of fixtures


def report(cases):
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next(l.split(":", 1)[1].strip() for l in f if l.startswith("model name"))
    except (OSError, StopIteration):
        pass
    print(f"{os.cpu_count()} hardware threads, {cpu or platform.machine()}, warm page cache; "
          f"medians of {REPS} alternating runs (fewer where the table says so), "
          "each a fresh process timed from open to close")
    print()
    old_head, old_rule = (" old (ms) | old / ours |", "---|---|") if OLD else ("", "")
    if all(c.op == "threads" for c in cases):
        report_threads(cases)
        return
    print(f"| case | frames | baseline | ours (ms) | baseline (ms) | ratio | paired ratios | runs | goal |{old_head}")
    print(f"|---|---|---|---|---|---|---|---|---|{old_rule}")
    for c in cases:
        if c.op == "threads":
            continue
        ours, base = statistics.median(c.times["ours"]), statistics.median(c.times["base"])
        ratio = base / ours
        goal = 0.9 if c.shape[0] >= 2048 else 0.8
        mark = "ok" if ratio >= goal else "short"
        if len(c.checks) > 1:
            mark += ", PIXELS DIFFER"
        paired = [b / o for o, b in zip(c.times["ours"], c.times["base"])]
        old = ""
        if c.times["old"]:
            old_ms = statistics.median(c.times["old"])
            old = f" {old_ms:.1f} | {old_ms / ours:.2f} |"
        print(f"| {c.label} | {shape_name(c.shape)} | {c.baseline} | {ours:.1f} | {base:.1f} | "
              f"{ratio:.2f} | {min(paired):.2f}-{max(paired):.2f} | {len(paired)} | >= {goal} {mark} |{old}")
    report_threads([c for c in cases if c.op == "threads"])
    rows = []
    for op, kinds in (("read", READS), ("write", WRITES)):
        for kind in kinds:
            per = {}
            for c in cases:
                if c.op == op and c.kind == kind and c.shape[0] == 128:
                    f = c.shape[2]
                    per[f] = (statistics.median(c.times["ours"]) * 1e3 / f,
                              statistics.median(c.times["base"]) * 1e3 / f)
            if 400 in per and 4000 in per:
                growth = per[4000][0] / per[400][0]
                mark = "ok" if growth <= 1.2 else "short"
                rows.append(f"| {kinds[kind][0]} | {per[400][0]:.1f} | {per[4000][0]:.1f} | {growth:.2f} ({mark}) | "
                            f"{per[400][1]:.1f} | {per[4000][1]:.1f} |")
    if rows:
        print()
        print("Time per frame, 128x128 frames (ours; goal: at 4,000 at most 1.2 x at 400):")
        print()
        print("| case | us per frame at 400 | at 4,000 | 4,000 / 400 | baseline at 400 | at 4,000 |")
        print("|---|---|---|---|---|---|")
        print("\n".join(rows))


def report_threads(cases):
    if not cases:
        return
    print()
    print(f"Reading one file on N threads, a handle each ({os.cpu_count()} hardware threads); frames per second, "
          "the rate as a multiple of one thread's, and beside it the same threads copying (and inflating) the "
          "same bytes from the page cache:")
    print()
    print("| case | frames | threads | ours (ms) | frames/s | x 1 thread | baseline (ms) | baseline x 1 thread | "
          "ratio | runs |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    one = {}
    for c in sorted(cases, key=lambda c: (c.kind, c.shape, c.threads)):
        ours, base = statistics.median(c.times["ours"]), statistics.median(c.times["base"])
        if c.threads == 1:
            one[(c.kind, c.shape)] = (ours, base)
        first = one.get((c.kind, c.shape), (ours, base))
        mark = ", PIXELS DIFFER" if len(c.checks) > 1 else ""
        print(f"| {c.label} | {shape_name(c.shape)} | {c.threads} | {ours:.1f} | {c.shape[2] / ours * 1e3:.0f} | "
              f"{first[0] / ours:.2f} | {base:.1f} | {first[1] / base:.2f} | {base / ours:.2f}{mark} | "
              f"{len(c.times['ours'])} |")


if __name__ == "__main__":
    main()
