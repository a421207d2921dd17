#!/usr/bin/python3
"""ostrel-render with tessaro of every binary kind, side by side in one
run against the Linux x86_64 plug-in: a 20-minute file (processing-bound),
a batch of 20 three-minute songs (--jobs 2), and the start-up of a render
(a tenth of a second of audio), each timed as alternating runs and reported
as medians and as the ratio to the native plug-in, also with each kind's
start-up taken off (the processing alone; for wine, the start-up is the
wine session's, paid once per run of the tool). Outputs are compared
byte for byte. The machine is named, with how it runs 32-bit code: under
qemu-user (binfmt_misc) 32-bit programs, wine's 32-bit side included, run
some thirty times slower, and their figures say nothing of speed.

  bench/bridges_vs_native.py [--runs N] [BUILD-ROOT]

BUILD-ROOT holds the builds of the presets native, linux32, win32 and win64
(build/); a kind whose build is missing is left out.
"""
import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from machine import machine

# kind: (preset, tessaro's file)
KINDS = {
    "Linux x86_64 .so": ("native", "tessaro-linux-x86_64.so"),
    "Linux i686 .so": ("linux32", "tessaro-linux-i686.so"),
    "tessaro.dll (32-bit, wine)": ("win32", "tessaro.dll"),
    "tessaro-win64.dll (wine)": ("win64", "tessaro-win64.dll"),
}


def seconds(command, env, fresh):
    if os.path.isdir(fresh):
        shutil.rmtree(fresh)
    elif os.path.exists(fresh):
        os.remove(fresh)
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def song(path, seconds_long):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                    str(seconds_long), "pinknoise", "brownnoise", "vol", "0.3"], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("root", nargs="?", default="build")
    args = parser.parse_args()
    render = os.path.join(args.root, "native/tools/render/ostrel-render")
    present = {kind: (preset, name) for kind, (preset, name) in KINDS.items()
               if os.path.exists(os.path.join(args.root, preset, "effect", name))}
    env = dict(os.environ, OSTREL_BRIDGES=":".join(
        os.path.join(args.root, preset, "tools/bridge") for preset, _ in present.values()))
    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as work:
        long_song, short = os.path.join(work, "20min.wav"), os.path.join(work, "short.wav")
        song(long_song, 20 * 60)
        song(short, 0.1)
        songs = os.path.join(work, "songs")
        os.makedirs(songs)
        song(os.path.join(songs, "01.wav"), 180)
        for i in range(2, 21):
            shutil.copy(os.path.join(songs, "01.wav"), os.path.join(songs, f"{i:02}.wav"))
        cases = {
            "20-minute file": lambda plugin, out: [render, "-q", plugin, long_song, out + ".wav"],
            "20 songs, --jobs 2": lambda plugin, out: [render, "-q", "--jobs", "2",
                                                      "--output-dir", out, plugin, songs],
            "start-up (0.1 s of audio)": lambda plugin, out: [render, "-q", plugin, short,
                                                             out + ".wav"],
        }
        rows = []
        for case, command in cases.items():
            times = {kind: [] for kind in present}
            for _ in range(args.runs):
                for kind, (preset, name) in present.items():
                    out = os.path.join(work, preset)
                    fresh = out if case.startswith("20 songs") else out + ".wav"
                    plugin = os.path.join(args.root, preset, "effect", name)
                    times[kind].append(seconds(command(plugin, out), env, fresh))
            native = statistics.median(times["Linux x86_64 .so"])
            for kind in present:
                preset = present[kind][0]
                out = os.path.join(work, preset)
                same = (filecmp.cmp(out + ".wav", os.path.join(work, "native.wav"), shallow=False)
                        if not case.startswith("20 songs") else
                        filecmp.cmp(os.path.join(out, "01.wav"),
                                    os.path.join(work, "native", "01.wav"), shallow=False))
                rows.append((case, kind, statistics.median(times[kind]), native, same))
    start_up = {kind: t for case, kind, t, _, _ in rows if case.startswith("start-up")}
    print(f"Machine: {machine()}. Medians of {args.runs} alternating runs.\n")
    print("| case | plug-in | time | ratio to the .so | less start-up: ratio | output |")
    print("|---|---|---:|---:|---:|---|")
    for case, kind, t, native, same in rows:
        work_ratio = ("" if case.startswith("start-up") else
                      f"{(t - start_up[kind]) / (native - start_up['Linux x86_64 .so']):.2f}")
        print(f"| {case} | {kind} | {t * 1000:.0f} ms | {t / native:.2f} | {work_ratio} | "
              f"{'identical' if same else 'DIFFERS'} |")
    return 0 if all(row[4] for row in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
