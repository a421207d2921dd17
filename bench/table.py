#!/usr/bin/env python3
"""Turns `ostrel_bench --benchmark_format=json` output into the tables of
docs/performance.md.

  bench/table.py [LABEL=]FILE [[LABEL=]FILE ...]

The first file gives the machine it ran on, the kernel the library chose
per block size, and the detailed table: median time per block, and the
ratios that matter. With more than one file, a second table gives one row
per target at 512 frames: time per frame, cycles per frame (from the run's
own clock measurement), and processReplacing against the first file's and
against the machine's arithmetic limit (the first file's ArithmeticLimit).
A run made under an emulator is listed as not timed.
"""
import json
import sys

BLOCK = 512


def load(path):
    with open(path) as f:
        return json.load(f)


def medians(run):
    times = {}
    for b in run["benchmarks"]:
        if b.get("aggregate_name") == "median" and "error_occurred" not in b:
            name, _, arg = b["run_name"].rpartition("/")
            if not name:
                name, arg = arg, "0"
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            times.setdefault(int(arg), {})[name] = (b["real_time"] * scale, b)
    return times


def show(ns):
    return f"{ns:,.1f}" if ns < 1e4 else f"{ns / 1e6:,.2f} ms"


def machine(run):
    context = run["context"]
    return (f"{context.get('processor', 'unknown processor').strip()}, "
            f"{context.get('num_cpus', '?')} cores"
            + (", emulated" if context.get("emulated") == "yes" else ""))


def detailed(run):
    times = {n: {k: v[0] for k, v in row.items()} for n, row in medians(run).items() if n > 0}
    kernels = sorted({n for row in times.values() for n in row if n.startswith("Kernel/")
                      and n != "Kernel/scalar"})
    print("| frames | stereo copy | plain loop | processReplacing | vs copy | vs plain loop | "
          + " | ".join(k.split("/")[1] for k in kernels) + " |")
    print("|---:|---:|---:|---:|---:|---:|" + "---:|" * len(kernels))
    for frames in sorted(times):
        row = times[frames]
        copy, plain, ours = row["StereoCopy"], row["ProcessReplacing/plain"], row["ProcessReplacing/ADelay"]
        print(f"| {frames} | {show(copy)} | {show(plain)} | {show(ours)} | {ours / copy:.2f} | "
              f"{ours / plain:.2f} | " + " | ".join(show(row[k]) for k in kernels if k in row) + " |")


def per_frame(run, frames, name):
    entry = medians(run).get(frames, {}).get(name)
    return entry[0] / frames if entry else None


def clock_ghz(run):
    entry = medians(run).get(0, {}).get("ClockCycle")
    return entry[1]["items_per_second"] / 1e9 if entry else None


def targets(runs):
    reference = per_frame(runs[0][1], BLOCK, "ProcessReplacing/ADelay")
    limit = per_frame(runs[0][1], 8192, "ArithmeticLimit")
    print(f"| target | processReplacing, {BLOCK} frames | ns per frame | clock | cycles per frame "
          f"| vs {runs[0][0]} | vs arithmetic limit |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for label, run in runs:
        if run["context"].get("emulated") == "yes":
            print(f"| {label} | emulated here ({run['context'].get('processor', '').strip()}): "
                  "not timed | | | | | |")
            continue
        ns = per_frame(run, BLOCK, "ProcessReplacing/ADelay")
        ghz = clock_ghz(run)
        print(f"| {label} | {ns * BLOCK:.1f} ns | {ns:.4f} | {ghz:.2f} GHz | {ns * ghz:.3f} | "
              f"{ns / reference:.2f} | {ns / limit:.2f} |")
    print(f"\nArithmetic limit ({runs[0][0]}): {limit:.4f} ns per frame, "
          f"{limit * clock_ghz(runs[0][1]):.3f} cycles per frame.")


def main(arguments):
    runs = []
    for argument in arguments:
        label, _, path = argument.rpartition("=")
        runs.append((label or path, load(path)))
    print(f"Machine: {machine(runs[0][1])}. Kernel from N frames: "
          f"{runs[0][1]['context'].get('kernel from N frames', 'not recorded')}.\n")
    detailed(runs[0][1])
    if len(runs) > 1:
        print()
        targets(runs)


if __name__ == "__main__":
    main(sys.argv[1:])
