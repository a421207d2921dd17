#!/usr/bin/python3
"""ostrel-render against sox, side by side in one run: the centre removed
(common = 0 against `sox IN OUT oops`, which writes L - R to both channels)
from the files people have, each case timed as alternating pairs and
reported as medians, with the outputs compared sample for sample. Every run
writes a new file (an earlier output is removed first, untimed): replacing
a large file costs the file system as much as writing it.

  bench/render_vs_sox.py [--runs N] [--cases NAME,...] [BUILD]

BUILD is the native build folder (build/native). The cases: 3-minute and
one-hour 16-bit WAV, 24-bit WAV, float WAV, FLAC (against sox and against
the codec's own floor: libsndfile decoding and encoding the file with
nothing between), and a batch of 20 three-minute songs (ostrel-render
--jobs 2 against sox run two at a time by xargs -P2).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MINUTES = {"wav16-3min": 3, "wav16-1h": 60, "wav24": 3, "float": 3, "flac": 3}
ENCODING = {"wav16-3min": ["-b", "16"], "wav16-1h": ["-b", "16"], "wav24": ["-b", "24"],
            "float": ["-e", "floating-point", "-b", "32"], "flac": ["-b", "16"]}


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


def song(path, minutes, encoding):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", *encoding, path, "synth",
                    str(minutes * 60), "pinknoise", "brownnoise", "vol", "0.3"], check=True)


def pairs(runs, ours, theirs, our_outputs=(), their_outputs=()):
    """Median wall times of `runs` alternating runs of two commands."""
    a, b = [], []
    for _ in range(runs):
        a.append(seconds(ours, our_outputs))
        b.append(seconds(theirs, their_outputs))
    return statistics.median(a), statistics.median(b)


def same(compare, x, y):
    return subprocess.run([compare, x, y], capture_output=True).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--cases", default="wav16-3min,wav16-1h,wav24,float,flac,batch")
    parser.add_argument("build", nargs="?", default="build/native")
    args = parser.parse_args()
    render = os.path.join(args.build, "tools/render/ostrel-render")
    compare = os.path.join(args.build, "tools/compare/ostrel-compare")
    floor = os.path.join(args.build, "bench/codec_floor")
    plugin = os.path.join(args.build, "effect/tessaro-linux-x86_64.so")
    ours = [render, "--quiet", "--param", "common=0", plugin]
    rows = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        for case in args.cases.split(","):
            if case == "batch":
                songs = os.path.join(work, "songs")
                os.makedirs(songs)
                song(os.path.join(songs, "01.wav"), 3, ["-b", "16"])
                for i in range(2, 21):
                    shutil.copy(os.path.join(songs, "01.wav"), os.path.join(songs, f"{i:02}.wav"))
                sox_batch = ("cd {0} && ls *.wav | xargs -P2 -I{{}} sox {{}} {1}/sox-{{}} oops"
                             .format(songs, work))
                theirs = [os.path.join(work, f"sox-{i:02}.wav") for i in range(1, 21)]
                t_ours, t_sox = pairs(args.runs, ours[:1] + ["--jobs", "2", "--output-dir",
                                                           os.path.join(work, "out")] + ours[1:] +
                                      [songs], ["sh", "-c", sox_batch],
                                      [os.path.join(work, "out")], theirs)
                ok = same(compare, os.path.join(work, "out/01.wav"), os.path.join(work, "sox-01.wav"))
                rows.append(("batch of 20 three-minute songs", t_ours, t_sox, None, ok))
                continue
            extension = ".flac" if case == "flac" else ".wav"
            source = os.path.join(work, case + extension)
            song(source, MINUTES[case], ENCODING[case])
            mine = os.path.join(work, "ours" + extension)
            theirs = os.path.join(work, "sox" + extension)
            t_ours, t_sox = pairs(args.runs, ours + [source, mine],
                                  ["sox", source, *ENCODING[case], theirs, "oops"], [mine],
                                  [theirs])
            # The last pair's outputs stay for the comparison.
            t_floor = None
            if case == "flac":
                copy = os.path.join(work, "floor.flac")
                t_floor = statistics.median(seconds([floor, source, copy], (copy,))
                                            for _ in range(args.runs))
            rows.append((f"{case} ({os.path.getsize(source) / 1e6:.0f} MB)", t_ours, t_sox,
                         t_floor, same(compare, mine, theirs)))
            for path in (source, mine, theirs):
                if os.path.exists(path):
                    os.remove(path)
    print(f"Medians of {args.runs} alternating runs.\n")
    print("| case | ostrel-render | sox | ratio | codec floor | ratio to floor | outputs |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for name, t_ours, t_sox, t_floor, ok in rows:
        floor_cells = (f"{t_floor * 1000:.0f} ms | {t_ours / t_floor:.2f}" if t_floor else " | ")
        print(f"| {name} | {t_ours * 1000:.0f} ms | {t_sox * 1000:.0f} ms | {t_ours / t_sox:.2f} | "
              f"{floor_cells} | {'identical' if ok else 'DIFFER'} |")
    return 0 if all(row[4] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
