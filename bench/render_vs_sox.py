#!/usr/bin/python3
"""ostrel-render against sox, side by side in one run: the centre removed
(common = 0 against `sox IN OUT oops`, which writes L - R to both channels)
from the files people have, each case timed as alternating pairs and
reported as medians, with the outputs compared sample for sample. Every run
writes a new file (an earlier output is removed first, untimed): replacing
a large file costs the file system as much as writing it. The first line
names the machine.

  bench/render_vs_sox.py [--runs N] [--cases NAME,...] [BUILD]

BUILD is the native build folder (build/native); the plug-in runs in its
ostrel-bridge-x86_64, as the installed tool runs it. The cases (all by
default) are listed by --help; FLAC is also timed against the codec's own
floor (libsndfile decoding and encoding the file with nothing between),
and the batches run ostrel-render --jobs 2 against sox run two at a time
by xargs -P2.
"""
import argparse
import collections
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from machine import machine

WAV16, WAV24, FLOAT = ["-b", "16"], ["-b", "24"], ["-e", "floating-point", "-b", "32"]

# What one case runs: both commands, the outputs each run writes (removed
# before the next, untimed), the two files compared, and the codec floor's
# command and output where there is one.
Run = collections.namedtuple("Run", "label ours sox our_outputs sox_outputs compared floor")


def seconds(command, fresh=()):
    """Wall time of one run; the files in `fresh` are removed first, so
    that no run pays for deleting an earlier one's output."""
    for path in fresh:
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def song(path, seconds_long, encoding):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", *encoding, path, "synth",
                    str(seconds_long), "pinknoise", "brownnoise", "vol", "0.3"], check=True)


def one_file(name, seconds_long, encoding, extension=".wav"):
    """A case of one file: ostrel-render IN OUT against sox IN OUT oops."""
    def make(work, tools):
        source = os.path.join(work, "in" + extension)
        song(source, seconds_long, encoding)
        mine, theirs = os.path.join(work, "ours" + extension), os.path.join(work, "sox" + extension)
        copy = os.path.join(work, "floor" + extension)
        floor = ([tools["floor"], source, copy], [copy]) if extension == ".flac" else None
        return Run(f"{name} ({os.path.getsize(source) / 1e6:.0f} MB)",
                   tools["ours"] + [source, mine], ["sox", source, *encoding, theirs, "oops"],
                   [mine], [theirs], (mine, theirs), floor)
    return make


def batch(name, count, seconds_long):
    """A case of `count` copies of one file in a folder: ostrel-render
    --jobs 2 against sox run two at a time by xargs -P2."""
    def make(work, tools):
        folder, ours_out, sox_out = (os.path.join(work, d) for d in ("in", "ours", "sox"))
        os.makedirs(folder)
        song(os.path.join(folder, "0001.wav"), seconds_long, WAV16)
        for i in range(2, count + 1):
            shutil.copy(os.path.join(folder, "0001.wav"), os.path.join(folder, f"{i:04}.wav"))
        ours = tools["ours"]
        sox = (f"mkdir {sox_out} && cd {folder} && "
               f"ls *.wav | xargs -P2 -I{{}} sox {{}} {sox_out}/{{}} oops")
        return Run(name, ours[:1] + ["--jobs", "2", "--output-dir", ours_out] + ours[1:] + [folder],
                   ["sh", "-c", sox], [ours_out], [sox_out],
                   (os.path.join(ours_out, "0001.wav"), os.path.join(sox_out, "0001.wav")), None)
    return make


CASES = {
    "wav16-1s": one_file("16-bit WAV, 1 second", 1, WAV16),
    "wav16-3min": one_file("16-bit WAV, 3 minutes", 180, WAV16),
    "wav24-3min": one_file("24-bit WAV, 3 minutes", 180, WAV24),
    "float-5min": one_file("float WAV, 5 minutes", 300, FLOAT),
    "wav16-20min": one_file("16-bit WAV, 20 minutes", 1200, WAV16),
    "wav16-1h": one_file("16-bit WAV, 1 hour", 3600, WAV16),
    "flac-3min": one_file("FLAC, 3 minutes", 180, WAV16, ".flac"),
    "songs": batch("20 three-minute songs, 2 at a time", 20, 180),
    "one-seconds": batch("400 one-second files, 2 at a time", 400, 1),
}


def measure(run, runs, compare):
    """Median wall times of `runs` alternating pairs, the floor's, and
    whether the last pair's outputs are the same samples."""
    ours, sox = [], []
    for _ in range(runs):
        ours.append(seconds(run.ours, run.our_outputs))
        sox.append(seconds(run.sox, run.sox_outputs))
    floor = (statistics.median(seconds(*run.floor) for _ in range(runs)) if run.floor else None)
    same = subprocess.run([compare, *run.compared], capture_output=True).returncode == 0
    return statistics.median(ours), statistics.median(sox), floor, same


def main():
    parser = argparse.ArgumentParser(
        epilog="cases: " + ", ".join(CASES),
        description="ostrel-render against sox on the same files, side by side.")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("build", nargs="?", default="build/native")
    args = parser.parse_args()
    unknown = [c for c in args.cases.split(",") if c not in CASES]
    if unknown:
        parser.error(f"no case {', '.join(unknown)}; the cases: {', '.join(CASES)}")
    tools = {
        "ours": [os.path.join(args.build, "tools/render/ostrel-render"), "--quiet", "--param",
                 "common=0", os.path.join(args.build, "effect/tessaro-linux-x86_64.so")],
        "floor": os.path.join(args.build, "bench/codec_floor"),
    }
    compare = os.path.join(args.build, "tools/compare/ostrel-compare")
    # The plug-in in its bridge program, as the installed tool runs it.
    os.environ["OSTREL_BRIDGES"] = os.path.join(args.build, "tools/bridge")
    print(f"Machine: {machine()}. Medians of {args.runs} alternating runs.\n")
    print("| case | ostrel-render | sox | ratio | codec floor | ratio to floor | outputs |")
    print("|---|---:|---:|---:|---:|---:|---|")
    all_same = True
    for case in args.cases.split(","):
        with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
            run = CASES[case](work, tools)
            t_ours, t_sox, t_floor, same = measure(run, args.runs, compare)
        all_same = all_same and same
        floor_cells = f"{t_floor * 1000:.0f} ms | {t_ours / t_floor:.2f}" if t_floor else " | "
        print(f"| {run.label} | {t_ours * 1000:.0f} ms | {t_sox * 1000:.0f} ms | "
              f"{t_ours / t_sox:.2f} | {floor_cells} | {'identical' if same else 'DIFFER'} |",
              flush=True)
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main())
