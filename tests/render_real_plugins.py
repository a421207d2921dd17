#!/usr/bin/python3
"""ostrel-render with real plug-ins of this interface from Debian, run as
black boxes: an entry named VSTPluginMain only, a plug-in without inputs,
64 inputs and outputs, a one-channel plug-in given a stereo file, and
parameters given by their full names, in hertz and decibels as their
displays show them. Each renders with exit code 0, the
input's length (with --tail 0: an equaliser rings on after a sine that
stops), the channels expected, and finite samples. Instruments are told
they get no notes, and with --midi they sound.

  render_real_plugins.py RENDER COMPARE
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midi_files import ONE_NOTE  # noqa: E402

VST = "/usr/lib/vst"
IEM = "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst"

# (plug-in, options, output channels)
RENDERS = [
    (f"{VST}/lsp-plugins/compressor-stereo.so", [], 2),
    (f"{VST}/Kars-vst.so", [], 1),
    (f"{VST}/Kars-vst.so", ["--midi", "notes.mid"], 1),
    (f"{VST}/Nekobi-vst.so", ["--midi", "notes.mid"], 1),
    (f"{IEM}/libStereoEncoder.so", [], 64),
    (f"{VST}/ZamGEQ31-vst.so", [], 2),
    (f"{VST}/3BandEQ-vst.so", ["--param", "Low-Mid Freq=0.3"], 2),
    # Values in the plug-in's own units, found on its display.
    (f"{VST}/3BandEQ-vst.so", ["--strict", "--param", "Low-Mid Freq=440Hz", "--param",
                               "Mid-High Freq=2.5 kHz", "--param", "Mid=-6dB"], 2),
]


def soxi(option, path):
    return int(subprocess.run(["soxi", option, path], capture_output=True, text=True,
                              check=True).stdout)


def main(render, compare):
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        notes = os.path.join(scratch, "notes.mid")
        with open(notes, "wb") as midi:
            midi.write(ONE_NOTE)
        source = os.path.join(scratch, "in.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32",
                        source, "synth", "1", "sine", "440", "sine", "660", "vol", "0.5"],
                       check=True)
        frames = soxi("-s", source)
        for plugin, options, channels in RENDERS:
            name = os.path.basename(plugin)
            out = os.path.join(scratch, f"{name}{len(options)}.wav")
            played = "--midi" in options
            options = [notes if option == "notes.mid" else option for option in options]
            result = subprocess.run([render, "--quiet", "--tail", "0", *options, plugin, source, out],
                                    capture_output=True, text=True, timeout=300)
            instrument = "the plug-in is an instrument (isSynth), and without --midi FILE"
            if (instrument in result.stderr) != (name == "Kars-vst.so" and not played):
                problems.append(f"{name}: the instrument warning is wrong: {result.stderr.strip()}")
            if result.returncode != 0:
                problems.append(f"{name}: exit code {result.returncode}: {result.stderr.strip()}")
                continue
            if soxi("-s", out) != frames:
                problems.append(f"{name}: {soxi('-s', out)} frames, not {frames}")
            if soxi("-c", out) != channels:
                problems.append(f"{name}: {soxi('-c', out)} channels, not {channels}")
            level = subprocess.run([compare, out], capture_output=True, text=True).stdout
            if "NaN" in level or (played and "-inf dB" in level):
                problems.append(f"{name}: {level.strip()}")
            print(f"{name:28} ok: {level.strip()}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
