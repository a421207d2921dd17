#!/usr/bin/python3
"""Checks what the user guide says the plug-in does against the plug-in.

  user_guide.py GUIDE RENDERER PLUGIN

The table of the knob's effect: for each row, a centred, a left-only and
a right-only tone rendered with the knob set as the row names it (in its
display unit, as a user turns it) come out at the levels the row gives,
to the tenth of a decibel it is written in (and the width of one
displayed value), with the polarity it gives,
the same in both outputs. And the texts the guide quotes from the
display are the plug-in's own. Prints every problem and exits 1 if any.
"""
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import problems, report  # noqa: E402

RATE = 48000
AMPLITUDE = 0.25  # room for the +3.5 dB of a left-only sound
# The table rounds to a tenth of a decibel (0.05), and the knob shows one
# text for a tenth of a decibel of its level, which moves the outputs by
# up to 0.07 dB.
TOLERANCE = 0.05 + 0.07


def table(guide):
    """Rows of the knob table: (knob, {sound: (dB or None, inverted)})."""
    text = open(guide, encoding="utf-8").read()
    block = text.split("<!-- the knob's effect", 1)[1].split("\n\n", 1)[0]
    rows = []
    for line in block.splitlines()[3:]:
        cells = [c.strip() for c in line.strip("|").split("|")]
        knob, sounds = cells[0], {}
        for name, cell in zip(("centre", "left", "right"), cells[1:]):
            level = None if cell == "removed" else float(re.match(r"[-+]?[\d.]+", cell).group())
            sounds[name] = (level, cell.endswith("inverted"))
        rows.append((knob, sounds))
    return text, rows


def write_tone(path, left, right):
    frames = b"".join(
        struct.pack("<hh", round(32767 * left * s), round(32767 * right * s))
        for s in (AMPLITUDE * math.sin(2 * math.pi * 1000 * i / RATE) for i in range(RATE)))
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def channels(path):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    return samples[0::2], samples[1::2]


def level(out, sound, knob):
    """The output's level against the input's in dB (None for silence), and
    whether it is inverted."""
    left, right = channels(out)
    if left != right:
        problems.append(f"knob {knob}, {sound}: the two outputs differ")
    reference = [round(32767 * AMPLITUDE * math.sin(2 * math.pi * 1000 * i / RATE))
                 for i in range(RATE)]
    power = sum(x * x for x in left)
    if power < len(left):  # below one quantisation step: nothing left
        return None, False
    gain = math.sqrt(power / sum(x * x for x in reference))
    inverted = sum(x * y for x, y in zip(left, reference)) < 0
    return 20 * math.log10(gain), inverted


def main(argv):
    guide, renderer, plugin = argv[1:4]
    text, rows = table(guide)
    if len(rows) < 3:
        problems.append(f"the knob table has {len(rows)} rows")
    with tempfile.TemporaryDirectory() as scratch:
        inputs = {"centre": (1, 1), "left": (1, 0), "right": (0, 1)}
        for sound, (left, right) in inputs.items():
            write_tone(os.path.join(scratch, sound + ".wav"), left, right)
        for knob, sounds in rows:
            value = "-inf" if knob == "bottom" else knob.replace(" ", "")
            for sound, (wanted, wanted_inverted) in sounds.items():
                out = os.path.join(scratch, "out.wav")
                subprocess.run([renderer, "--quiet", "--strict", "--param", "common=" + value,
                                plugin, os.path.join(scratch, sound + ".wav"), out], check=True)
                got, inverted = level(out, sound, knob)
                shown = "removed" if got is None else f"{got:+.2f} dB"
                if (got is None) != (wanted is None) or (
                        got is not None and abs(got - wanted) > TOLERANCE):
                    problems.append(f"knob {knob}, {sound}-only sound: {shown}, the guide says "
                                    f"{'removed' if wanted is None else f'{wanted:+.1f} dB'}")
                elif got is not None and inverted != wanted_inverted:
                    problems.append(f"knob {knob}, {sound}: inverted is {inverted}")

    # The display texts the guide quotes, as --list shows them at 0, 0.5 and 1.
    listing = subprocess.run([renderer, "--list", plugin], capture_output=True,
                             check=True).stdout
    quoted = b'(0: "   -\\xb0   ", 0.5: "-6.00000", 1: "0.000000")'
    if quoted not in listing:
        problems.append(f"the display is not as the guide quotes it: {listing!r}")
    for phrase in ['("-6.00000" for g = 0.5)', '"0.000000" (g = 1)', "byte 0xB0", 'show "-°"']:
        if phrase not in " ".join(text.split()):
            problems.append(f"the guide no longer says {phrase}")
    if b"\xb0".decode("latin-1") != "°" or b"\xb0".decode("cp1252") != "°":
        problems.append("0xB0 is not the degree sign in Latin-1 and Windows-1252")
    try:
        b"-\xb0".decode("utf-8")
        problems.append("0xB0 alone is valid UTF-8")
    except UnicodeDecodeError:
        pass

    return report(guide, f"{len(rows)} rows of the knob table and the quoted texts match the plug-in")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
