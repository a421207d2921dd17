#!/usr/bin/env python3
"""Turns `ostrel_bench --benchmark_format=json --benchmark_repetitions=N` output
into the README's table: median time per block, and the ratios that matter.

  build/native/bench/ostrel_bench --benchmark_format=json \\
      --benchmark_repetitions=5 --benchmark_report_aggregates_only=true > bench.json
  bench/table.py bench.json
"""
import json
import sys


def medians(path):
    times = {}
    for b in json.load(open(path))["benchmarks"]:
        if b.get("aggregate_name") == "median" and "error_occurred" not in b:
            name, frames = b["run_name"].rsplit("/", 1)
            scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
            times.setdefault(int(frames), {})[name] = b["real_time"] * scale
    return times


def show(ns):
    return f"{ns:,.1f}" if ns < 1e4 else f"{ns / 1e6:,.2f} ms"


def main(path):
    times = medians(path)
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


if __name__ == "__main__":
    main(sys.argv[1])
