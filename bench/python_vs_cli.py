#!/usr/bin/python3
"""The Python module's cost, side by side in one run, the first line naming
the machine:

- one call of process on a one-second stereo array through tessaro (its
  sandbox included) against the processing itself, which is
  ProcessReplacing/ADelay/512 of ostrel_bench, times the blocks of that
  second;
- 1,000 such arrays processed in a loop in one process (load and close
  included) against ostrel-render's batch over 1,000 files of that second
  (--jobs 2, its default here), as alternating runs, reported as medians.

  bench/python_vs_cli.py [--runs N] [--calls N] [BUILD]

BUILD is the native build folder (build/native); the module is its
tools/python, the plug-in runs in its bridge.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

from machine import machine

RATE = 44100
BLOCK = 512
FILES = 1000


def processing_itself(build):
    """Seconds tessaro's processReplacing takes for one second of stereo
    in blocks of 512 frames."""
    bench = os.path.join(build, "bench", "ostrel_bench")
    done = subprocess.run([bench, "--benchmark_filter=ProcessReplacing/ADelay/512$",
                           "--benchmark_format=json", "--benchmark_repetitions=5",
                           "--benchmark_report_aggregates_only=true"],
                          capture_output=True, text=True, check=True)
    runs = json.loads(done.stdout)["benchmarks"]
    median = next(run for run in runs if run.get("aggregate_name") == "median")
    blocks = (RATE + BLOCK - 1) // BLOCK
    return median["real_time"] * 1e-9 * blocks


def read_wav(path):
    import numpy as np
    with wave.open(path) as song:
        frames = np.frombuffer(song.readframes(song.getnframes()), "<i2")
        return (frames.reshape(-1, song.getnchannels()).T / 32768.0).astype(np.float32)


def one_call(ostrel, tessaro, audio, calls):
    """The median of `calls` calls, after as many to warm up."""
    with ostrel.load(tessaro) as plugin:
        for _ in range(calls):
            plugin.process(audio, RATE)
        times = []
        for _ in range(calls):
            start = time.perf_counter()
            plugin.process(audio, RATE)
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def loop(ostrel, tessaro, audio):
    start = time.perf_counter()
    with ostrel.load(tessaro) as plugin:
        for _ in range(FILES):
            plugin.process(audio, RATE)
    return time.perf_counter() - start


def batch(render, tessaro, files, out):
    if os.path.isdir(out):
        shutil.rmtree(out)
    start = time.perf_counter()
    subprocess.run([render, "-q", "--jobs", "2", "--output-dir", out, tessaro, files], check=True,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=500)
    parser.add_argument("build", nargs="?", default="build/native")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "tools", "python"))
    import ostrel
    os.environ["OSTREL_BRIDGES"] = os.path.join(build, "tools", "bridge")
    tessaro = os.path.join(build, "effect", "tessaro-linux-x86_64.so")
    render = os.path.join(build, "tools", "render", "ostrel-render")
    print(machine())
    with tempfile.TemporaryDirectory() as work:
        song = os.path.join(work, "song.wav")
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", song, "synth", "1",
                        "pinknoise", "brownnoise", "vol", "0.3"], check=True)
        files = os.path.join(work, "files")
        os.mkdir(files)
        for n in range(FILES):
            shutil.copyfile(song, os.path.join(files, f"{n:04}.wav"))
        audio = read_wav(song)
        itself = processing_itself(build)
        call = one_call(ostrel, tessaro, audio, args.calls)
        print(f"one call on a one-second stereo array: {call * 1e3:.3f} ms, the processing "
              f"itself {itself * 1e3:.3f} ms, the rest {(call - itself) * 1e3:.3f} ms "
              f"(goal: at most 1 ms)")
        loops, batches = [], []
        for _ in range(args.runs):
            loops.append(loop(ostrel, tessaro, audio))
            batches.append(batch(render, tessaro, files, os.path.join(work, "out")))
        ours, theirs = statistics.median(loops), statistics.median(batches)
        print(f"{FILES} one-second arrays in a loop: {ours:.3f} s; ostrel-render --jobs 2 over "
              f"{FILES} files: {theirs:.3f} s; ratio {ours / theirs:.2f} (goal: at most 0.5), "
              f"medians of {args.runs}")


if __name__ == "__main__":
    main()
