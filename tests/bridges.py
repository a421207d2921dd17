#!/usr/bin/python3
"""The Linux tools with plug-ins of every binary kind, each in its bridge:
tessaro renders the same bits from each kind and gets the same verdicts
from ostrel-check; the test instrument plays the same notes from each
kind and keeps the same state chunk; the faulty plug-ins built for each
kind end as their Linux x86_64 twins do, named with their kind; a bridge
of another protocol version, or none where the tool looks, is a clear
error. A kind whose build
(scripts/test.sh builds them all) is missing is left out and said so.

  bridges.py RENDER CHECK BUILD-ROOT OTHER-PROTOCOL-BRIDGE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import expect, report  # noqa: E402
from midi_files import ONE_NOTE  # noqa: E402

# kind: (preset, tessaro's file, module suffix, label in messages)
KINDS = {
    "Linux x86_64": ("native", "tessaro-linux-x86_64.so", ".so", ""),
    "Linux i686": ("linux32", "tessaro-linux-i686.so", ".so", "32-bit Linux"),
    "32-bit Windows": ("win32", "tessaro.dll", ".dll", "32-bit Windows, under wine"),
    "64-bit Windows": ("win64", "tessaro-win64.dll", ".dll", "64-bit Windows, under wine"),
}
# Faulty plug-ins every kind builds, rendered with this --timeout, and
# twins that differ by platform: a helper process started while
# processing.
FAULTY = ["crashes", "exits_processing", "hangs_processing", "crashes_in_close", "control_texts"]
TWINS = {"helper": {".so": "forks_while_processing", ".dll": "starts_helper"}}
TIMEOUT = "5"
# The Windows checker of a kind's build, which Windows users run.
WINDOWS_CHECKERS = {"32-bit Windows": ("/usr/lib/wine/wine", "ostrel-check-win32.exe")}


def run(command, env):
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=env, timeout=1200)
    return done.returncode, done.stdout, done.stderr


def outcome(message, label):
    """A message as its twin of the tool's own kind would read: without the
    kind, or the crash's name (a signal's or an exception's)."""
    message = message.replace(f" ({label})", "") if label else message
    return re.sub(r"crashed \([^)]*\)", "crashed (...)", message)


def verdicts(listing):
    return [line[:36].rstrip() for line in listing.splitlines()
            if line[:4] in ("PASS", "FAIL", "SKIP", "NOTE")]


def left_running(prefix):
    """Processes of the tools' wine prefix still running."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rpartition(")")[2].split()[0]
        except OSError:
            continue
        if f"WINEPREFIX={prefix}".encode() in environ and state != "Z":
            left.append(pid)
    return left


def windows_check(loader, checker, plugin, env, work):
    """What the Windows checker prints under wine, in the tools' prefix.
    Into a file: wine's helpers would hold a pipe open."""
    listing = os.path.join(work, "windows-check.txt")
    wine = dict(env, WINEPREFIX=env["OSTREL_WINEPREFIX"], WINEDEBUG="-all")
    with open(listing, "w") as out:
        subprocess.run([loader, checker, "--no-timing", plugin], stdout=out,
                       stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=wine, timeout=1200)
    # The checker's wine session is its own, and ends with it.
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=wine, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(listing, encoding="utf-8", errors="replace") as f:
        return f.read()


def main(render, check, root, other_bridge):
    work = tempfile.mkdtemp(prefix="ostrel-bridges-")
    # A prefix of the user's own, which the tools must leave alone.
    users_prefix = os.path.join(work, "users-prefix")
    env = dict(os.environ, OSTREL_WINEPREFIX=os.path.join(root, "native", "tests", "wine-bridges"),
               WINEPREFIX=users_prefix)
    present = {}
    for kind, (preset, tessaro, suffix, label) in KINDS.items():
        bridge = os.path.join(root, preset, "tools", "bridge")
        if preset == "native" or os.path.isdir(bridge):
            present[kind] = (preset, tessaro, suffix, label)
            env["OSTREL_BRIDGES"] = env.get("OSTREL_BRIDGES", "") + ":" + bridge
        else:
            print(f"bridges: {kind} left out: build/{preset} is not built")
    song = os.path.join(work, "song.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "24", song, "synth", "3",
                    "pinknoise", "remix", "1", "1v0.5", "gain", "-6"], check=True)
    songs = os.path.join(work, "songs")  # a batch: workers start their bridges together
    os.mkdir(songs)
    for name in ("a.wav", "b.wav", "c.wav"):
        shutil.copy(song, os.path.join(songs, name))
    notes = os.path.join(work, "notes.mid")
    with open(notes, "wb") as file:
        file.write(ONE_NOTE)
    native_output, native_faults, native_verdicts, native_notes = None, {}, None, None
    for kind, (preset, tessaro, suffix, label) in present.items():
        plugins = os.path.join(root, preset, "tests", "plugins")
        output = os.path.join(work, preset + ".wav")
        code, _, err = run([render, "-q", "-p", "common=-6dB",
                            os.path.join(root, preset, "effect", tessaro), song, output], env)
        expect(f"{kind}: tessaro renders", (code, err), (0, ""))
        with open(output, "rb") as file:
            bits = file.read()
        native_output = native_output or bits
        expect(f"{kind}: tessaro's output is the native one, bit for bit", bits == native_output,
               True)
        # Events and a chunk, laid out for the kind's word size.
        played = os.path.join(work, preset + "-notes.wav")
        state = os.path.join(work, preset + "-state.txt")
        code, _, err = run([render, "-q", "--tail", "0", "-p", "level=0.5", "--save-state", state,
                            "--midi", notes, os.path.join(plugins, "instrument" + suffix),
                            played], env)
        expect(f"{kind}: the instrument plays", (code, err), (0, ""))
        with open(played, "rb") as file, open(state) as kept:
            got = (file.read(), kept.read().splitlines()[-1])
        native_notes = native_notes or got
        expect(f"{kind}: the notes and the chunk are the native ones", got == native_notes, True)
        batch = os.path.join(work, preset + "-batch")
        code, _, err = run([render, "-q", "--timeout", TIMEOUT, "--jobs", "2", "-p", "common=-6dB",
                            "--output-dir", batch, os.path.join(root, preset, "effect", tessaro),
                            songs], env)
        expect(f"{kind}: a batch renders", (code, err), (0, ""))
        for name in sorted(os.listdir(songs)):
            with open(os.path.join(batch, name), "rb") as file:
                expect(f"{kind}: {name} of the batch is the native output",
                       file.read() == native_output, True)
        for name, file in [(n, n) for n in FAULTY] + [(n, t[suffix]) for n, t in TWINS.items()]:
            code, _, err = run([render, "-q", "--timeout", TIMEOUT,
                                os.path.join(plugins, "faulty_" + file + suffix), song,
                                os.path.join(work, "faulty.wav")], env)
            if label and code != 0:
                expect(f"{kind}: {name} is named with its kind", f"({label})" in err, True)
            got = (code, outcome(err, label))
            native_faults.setdefault(name, got)
            expect(f"{kind}: {name} ends as its native twin", got, native_faults[name])
        code, out, err = run([check, "--no-timing", os.path.join(root, preset, "effect", tessaro)],
                             env)
        native_verdicts = native_verdicts or verdicts(out)
        expect(f"{kind}: ostrel-check's verdicts on tessaro", (code, verdicts(out), err),
               (0, native_verdicts, ""))
        if kind in WINDOWS_CHECKERS:
            loader, checker = WINDOWS_CHECKERS[kind]
            windows = windows_check(loader, os.path.join(root, preset, "tools", "check", checker),
                                    os.path.join(root, preset, "effect", tessaro), env, work)
            expect(f"{kind}: the same verdicts as {checker}", verdicts(out), verdicts(windows))

    # A bridge of protocol 1 where the 32-bit Linux bridge should be.
    other = os.path.join(work, "other")
    os.mkdir(other)
    shutil.copy(other_bridge, os.path.join(other, "ostrel-bridge-i686"))
    i686 = os.path.join(work, "i686.so")
    with open(i686, "wb") as file:  # an i686 ELF header is all the tool reads first
        file.write(b"\x7fELF\x01\x01\x01" + bytes(11) + b"\x03\x00" + bytes(44))
    code, _, err = run([render, i686, song, os.path.join(work, "x.wav")],
                       dict(env, OSTREL_BRIDGES=other))
    expect("a bridge of another protocol",
           (code, re.search(r"speaks bridge protocol 1 and this tool protocol \d+: install a "
                            r"bridge of this tool's version", err) is not None), (1, True))
    # No bridge where the tool looks.
    alone = os.path.join(work, "alone")
    os.mkdir(alone)
    shutil.copy(render, alone)
    code, _, err = run([os.path.join(alone, os.path.basename(render)), i686, song,
                        os.path.join(work, "x.wav")], dict(env, OSTREL_BRIDGES=""))
    expect("no bridge", (code, err.startswith(
        "ostrel-render: rendering Linux i686 plug-ins needs ostrel-bridge-i686, which is not "
        f"installed (looked in {alone}, ")), (1, True))
    # Wine's processes end with the tool; the Windows checker's own server
    # (not the tools') may take a moment more.
    time.sleep(5)
    expect("processes of the tools' wine prefix left running",
           left_running(env["OSTREL_WINEPREFIX"]), [])
    expect("the user's wine prefix touched", os.path.exists(users_prefix), False)
    shutil.rmtree(work)
    return report("bridges", f"{len(present)} binary kinds give the same results")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
