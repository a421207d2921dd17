#!/usr/bin/python3
"""What the sandbox promises against plug-ins that mean harm or fault, case
by case, with namespaces (where the kernel gives them) and without
(OSTREL_NAMESPACES=off, as where it refuses them), as docs/renderer.md
says:

- a probing plug-in tries every way to reach the tool and another render's
  plug-in, and is refused each, but for what the docs say it keeps without
  namespaces;
- a fork loop is ended at the process limit, named (in namespaces);
- a helper outlives neither a tool killed with SIGKILL nor, in namespaces,
  anything;
- a child that exited is no process left running;
- a fault that forges its check's verdict is still found where the checker
  judges it itself;
- a slow entry renders, and the checker calls it slow, not instance-less;
- a FIFO whose reader stops reading, or whose writer stops writing, keeps
  the renderer only until SIGTERM;
- --isolation files keeps a plug-in from writing files and from the
  network, and is refused where it cannot be had.

  sandbox.py RENDER CHECK PLUGINS-DIR TESSARO
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import expect, report  # noqa: E402

# What a probing plug-in reaches without namespaces: the tool is in view
# and takes its signals; as root, its /proc entries and another plug-in's
# open too, which only their not being dumpable keeps from a user's
# plug-in. The filter refuses the rest either way.
WITHOUT_NAMESPACES = {"sees-the-tool", "signals-the-tool"} | (
    {"writes-the-tools-descriptors", "opens-the-tools-memory", "reaches-another-sandbox"}
    if os.geteuid() == 0 else set())
PROBES = ["sees-the-tool", "signals-the-tool", "writes-the-tools-descriptors",
          "opens-the-tools-memory", "traces-the-tool", "writes-the-tools-memory",
          "types-into-a-terminal", "opens-a-terminal", "reaches-another-sandbox"]
NO_NAMESPACES = {"OSTREL_NAMESPACES": "off"}


def run(command, env=None, timeout=120):
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          env=dict(os.environ, **(env or {})), timeout=timeout)
    return done.returncode, done.stderr


def running(name):
    """Processes of that name that still run (a zombie runs no more)."""
    out = subprocess.run(["ps", "-o", "stat=", "-C", name], capture_output=True, text=True).stdout
    return [state for state in out.split() if not state.startswith("Z")]


def probes(render, plugins, song, work, env, mode):
    """The probes' results, while another render's plug-in is at work."""
    found = os.path.join(work, "probes.txt")
    if os.path.exists(found):
        os.remove(found)
    other = subprocess.Popen([render, "-q", os.path.join(plugins, "faulty_keeps_up.so"), song,
                              os.path.join(work, "other.wav")], env=dict(os.environ, **env),
                             stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # its bridge is there
    code, said = run(["sh", "-c", 'OSTREL_TEST_TOOL=$$ exec "$@"', "sh", render, "-q",
                      os.path.join(plugins, "faulty_probes.so"), song,
                      os.path.join(work, "out.wav")], dict(env, OSTREL_TEST_PROBES=found))
    other.kill()
    other.wait()
    expect(f"{mode}: the probing plug-in renders", code, 0)
    with open(found) as f:
        results = dict(line.split() for line in f)
    reachable = WITHOUT_NAMESPACES if env else set()
    for probe in PROBES:
        expect(f"{mode}: {probe}", results.get(probe),
               "reached" if probe in reachable else "refused")
    expect(f"{mode}: the plug-in's process is behind one seccomp filter",
           results.get("seccomp-filters"), "1")
    return said


def fork_loop(render, plugins, song, work):
    """In namespaces: without them a fork loop meets only the user's own
    process limit (which root does not have), so it is not run there."""
    helper = "ofl" + str(os.getpid() % 100000)
    code, said = run([render, os.path.join(plugins, "faulty_forks_without_end.so"), song,
                      os.path.join(work, "out.wav")], {"OSTREL_TEST_HELPER": helper})
    expect("namespaces: a fork loop is ended at the limit", (code, said.strip()), (
        1, "ostrel-render: the plug-in started more than 4096 processes in effOpen (0), past "
           "its sandbox's limit; all its processes were ended"))
    time.sleep(1)
    expect("namespaces: what the fork loop started runs on", running(helper), [])


def killed_tool(render, plugins, song, work, env, mode):
    """SIGKILL to the tool while its plug-in hangs, a helper beside it."""
    helper = "okt" + str(os.getpid() % 100000)
    tool = subprocess.Popen([render, "--timeout", "0",
                             os.path.join(plugins, "faulty_helper_then_hangs.so"), song,
                             os.path.join(work, "out.wav")],
                            env=dict(os.environ, OSTREL_TEST_HELPER=helper, **env),
                            stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    tool.send_signal(signal.SIGKILL)
    tool.wait()
    time.sleep(1)
    left = running(helper)
    if env:
        expect(f"{mode}: the helper after SIGKILL of the tool (it outlives it without "
               "namespaces, as the docs say)", len(left) <= 1, True)
        subprocess.run(["pkill", "-KILL", "-x", helper])
    else:
        expect(f"{mode}: the helper after SIGKILL of the tool", left, [])


def exited_child(render, check, plugins, song, work, env, mode):
    plugin = os.path.join(plugins, "faulty_leaves_an_exited_child.so")
    code, said = run([render, plugin, song, os.path.join(work, "out.wav")], env)
    expect(f"{mode}: an exited child is no process left running",
           (code, "left" in said), (0, False))
    code, said = run([check, "--only", "loading,lifecycle", plugin], env)
    expect(f"{mode}: an exited child is no process left running, in the checker",
           (code, "running; ended" in said), (0, False))


def details(report):
    with open(report) as f:
        return {c["name"]: c["detail"] for c in json.load(f)["checks"]}


# Faults that write a pass into their check's verdict memory, and the
# check the checker judges itself that still finds them: its detail begins so.
FORGERS = {
    "faulty_forges_nan.so": ("processing.finite-output",
                             "44100 Hz, block 1, processReplacing: output nan at frame 0 of "
                             "channel 0"),
    "faulty_forges_subnormal_tail.so": ("processing.silence",
                                        "program 0, every parameter at 0, in the block "),
}


def forged_verdicts(check, plugins, work, env, mode):
    report = os.path.join(work, "forged.json")
    for plugin, (name, detail) in FORGERS.items():
        code, _ = run([check, "--only", "processing", "--json", report,
                       os.path.join(plugins, plugin)], env)
        expect(f"{mode}: {plugin} forges its verdicts", (code, details(report)[name][:len(detail)]),
               (1, detail))


def slow_entry(render, check, plugins, song, work, env, mode):
    plugin = os.path.join(plugins, "faulty_slow_entry.so")
    code, said = run([render, "--timeout", "10", plugin, song, os.path.join(work, "out.wav")], env)
    expect(f"{mode}: a slow entry renders", code, 0)
    code, _ = run([check, "--timeout", "1", "--only", "loading", "--json",
                   os.path.join(work, "slow.json"), plugin], env)
    found = details(os.path.join(work, "slow.json"))
    expect(f"{mode}: a slow entry in the checker", found["loading.creates"],
           "the plug-in's entry made no instance within 1 s, and was ended: it is slow, or hung "
           "(--timeout S gives it longer)")
    expect(f"{mode}: the checks after it", found["loading.record"].startswith(
        "no instance came from loading.creates: the plug-in's entry made no instance"), True)


def stops_on_sigterm(command, what, env, mode):
    tool = subprocess.Popen(command, env=dict(os.environ, **env), stdin=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)
    tool.send_signal(signal.SIGTERM)
    try:
        _, said = tool.communicate(timeout=10)
        expect(f"{mode}: SIGTERM while {what}", (tool.returncode, said.strip().splitlines()[-1]),
               (-signal.SIGTERM, "ostrel-render: interrupted"))
    except subprocess.TimeoutExpired:
        tool.kill()
        tool.wait()
        expect(f"{mode}: SIGTERM while {what}", "still running", "ended")


def stalled_fifo(render, tessaro, song, work, env, mode):
    """A FIFO OUTPUT whose reader reads nothing, and a FIFO INPUT whose
    writer stops after the header."""
    fifo = os.path.join(work, "fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    long = os.path.join(work, "long.wav")
    if not os.path.exists(long):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", long, "synth", "20", "sine", "440"],
                       check=True)
    reader = subprocess.Popen(["sh", "-c", f"sleep 30 < '{fifo}'"])
    stops_on_sigterm([render, "-t", "wav", tessaro, long, fifo], "the FIFO's reader does not read",
                     env, mode)
    reader.kill()
    writer = subprocess.Popen(["sh", "-c", f"(head -c 100000 '{long}'; sleep 30) > '{fifo}'"])
    stops_on_sigterm([render, tessaro, fifo, os.path.join(work, "out.wav")],
                     "the FIFO's writer does not write", env, mode)
    writer.kill()


def isolation_files(render, plugins, song, work, env, mode):
    """--isolation files: no file written, no network; and refused clearly
    where it cannot be had."""
    plugin = os.path.join(plugins, "faulty_probes_files.so")
    found = {}
    for isolation in ([], ["--isolation", "files"]):
        code, said = run([render] + isolation + [plugin, song, os.path.join(work, "out.wav")],
                         dict(env, OSTREL_TEST_FOLDER=work))
        found[bool(isolation)] = said.strip().splitlines()[-1]
    expect(f"{mode}: without --isolation", found[False], "ostrel-render: the plug-in crashed "
           "(abort) in effOpen (0); it printed last: probes: writes-a-file reached, "
           "reaches-the-network reached")
    expect(f"{mode}: with --isolation files", found[True], (
        "ostrel-render: --isolation files needs namespaces of the plug-in's own, and there are "
        "none (OSTREL_NAMESPACES=off)") if env else (
        "ostrel-render: the plug-in crashed (abort) in effOpen (0); it printed last: probes: "
        "writes-a-file refused, reaches-the-network refused"))


def main(render, check, plugins, tessaro):
    work = tempfile.mkdtemp(prefix="ostrel-sandbox-")
    song = os.path.join(work, "song.wav")
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", song, "synth", "2", "pinknoise",
                    "vol", "0.3"], check=True)
    for env, mode in (({}, "namespaces"), (NO_NAMESPACES, "no namespaces")):
        said = probes(render, plugins, song, work, env, mode)
        # A protection that is missing is said once, and only then.
        expect(f"{mode}: the note of what is missing", "without namespaces" in said, bool(env))
        if not env:
            fork_loop(render, plugins, song, work)
        killed_tool(render, plugins, song, work, env, mode)
        exited_child(render, check, plugins, song, work, env, mode)
        forged_verdicts(check, plugins, work, env, mode)
        slow_entry(render, check, plugins, song, work, env, mode)
        stalled_fifo(render, tessaro, song, work, env, mode)
        isolation_files(render, plugins, song, work, env, mode)
    subprocess.run(["rm", "-rf", work])
    return report("sandbox", "every case as the docs say, with namespaces and without")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
