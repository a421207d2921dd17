#!/usr/bin/python3
"""ostrel-check as a user runs it: its exit codes, its JSON report (valid
whatever the plug-in does or the path holds, never stale, never written over
the plug-in, a folder or a FIFO), what it prints of a plug-in's own words
(never a control character), how it stops when told to, and its list of
checks, which its page in docs/ shows.

  check_report.py CHECKER PLUGINS-FOLDER MODULE-SUFFIX GOOD-PLUGIN CHECKER-PAGE
"""
import json
import os
import xml.dom.minidom
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import expect, report  # noqa: E402


def run(*command, **options):
    return subprocess.run(command, capture_output=True, timeout=600, **options)


def report_and_exit_codes(checker, faulty, good, scratch):
    # A plug-in under a name that is not UTF-8, and an old report where
    # the new one goes.
    plugin = os.path.join(scratch, b"crash\xff" + os.path.splitext(faulty("crashes"))[1])
    shutil.copy(faulty("crashes"), plugin)
    json_path = os.path.join(scratch, b"report.json")
    with open(json_path, "w") as f:
        f.write('{"stale": true}')
    result = run(checker, b"--no-timing", b"--json", json_path, plugin)
    expect("exit code with a failed check", result.returncode, 1)
    with open(json_path, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    expect("report complete", document.get("complete"), True)
    expect("plug-in name in the report", document.get("plugin", "").endswith("crash\u00ff.so")
           or document.get("plugin", "").endswith("crash\u00ff.dll"), True)
    crashed = [c for c in document.get("checks", []) if c["name"] == "processing.finite-output"]
    expect("the crash reported", [c["result"] for c in crashed], ["FAIL"])
    expect("every check timed", all(isinstance(c.get("seconds"), float)
                                     for c in document.get("checks", [])), True)
    expect("no scratch left beside the report", sorted(os.listdir(scratch)),
           sorted([os.path.basename(plugin), b"report.json"]))

    expect("exit code with nothing failed", run(checker, "--strictness", "3", good).returncode, 0)
    expect("exit code for a usage error", run(checker, "--strictness", "11", good).returncode, 2)
    missing = run(checker, os.path.join(scratch, b"no-such-plugin.so"))
    expect("exit code for a PLUGIN that names nothing", (missing.returncode, b"no such file" in
                                                          missing.stderr), (2, True))


def json_targets(checker, good, scratch):
    """--json may name neither the plug-in nor a folder nor a FIFO, and a
    report that cannot be written is found before the battery starts."""
    plugin = os.path.join(scratch, b"good" + os.path.splitext(good.encode())[1])
    shutil.copy(good, plugin)
    with open(plugin, "rb") as f:
        before = f.read()
    folder = os.path.join(scratch, b"folder")
    os.mkdir(folder)
    fifo = os.path.join(scratch, b"fifo")
    os.mkfifo(fifo)
    for name, target in [("the plug-in", plugin), ("a folder", folder), ("a FIFO", fifo),
                         ("a missing folder", os.path.join(scratch, b"missing", b"r.json"))]:
        result = run(checker, b"--json", target, plugin)
        expect(f"--json naming {name}: exit code", result.returncode, 2)
        expect(f"--json naming {name}: no check ran", b"PASS" in result.stdout, False)
    with open(plugin, "rb") as f:
        expect("the plug-in is untouched", f.read() == before, True)
    expect("nothing left behind", sorted(os.listdir(scratch)),
           sorted([os.path.basename(plugin), b"folder", b"fifo"]))


def safe_words(checker, faulty):
    """A plug-in that prints terminal controls, then crashes: its words are
    quoted with the controls shown as escapes."""
    result = run(checker, "--no-timing", "--strictness", "5", faulty("control_texts"))
    expect("exit code", result.returncode, 1)
    for control in (b"\x1b", b"\r", b"\x07"):
        expect(f"a raw {control!r} on the terminal", control in result.stdout, False)
    expect("the words, escaped", b"it printed last: \\x0dPASS  all fine\\x1b[K" in result.stdout,
           True)


def chosen_checks_and_junit(checker, good, scratch):
    """--only and --skip choose checks by name or group; --junit writes a
    JUnit report of every check, those not chosen skipped."""
    junit = os.path.join(scratch, b"junit.xml")
    result = run(checker, b"--strictness", b"5", b"--only", b"loading,processing", b"--skip",
                 b"processing.in-place", b"--junit", junit, good.encode())
    expect("exit code with --only, --skip and --junit", result.returncode, 0)
    cases = xml.dom.minidom.parse(junit.decode()).getElementsByTagName("testcase")
    ran = [case.getAttribute("name") for case in cases
           if not case.getElementsByTagName("skipped")]
    expect("the checks --only and --skip chose", all(n.split(".")[0] in ("loading", "processing")
                                                    for n in ran) and
           "processing.in-place" not in ran and "loading.library" in ran, True)
    listed = run(checker, b"--list-checks").stdout.decode().splitlines()
    expect("every check in the report", len(cases), len(listed))
    expect("an unknown name for --only", run(checker, b"--only", b"nosuch", good.encode()).returncode, 2)
    expect("--version", run(checker, b"--version").stdout.startswith(b"ostrel-check 1.0.0.1 (commit "),
           True)


def stopped_by_a_signal(checker, faulty, scratch):
    """SIGTERM while a check hangs: the check's process goes, the report
    says it is incomplete, and the checker ends as the signal ends it."""
    plugin = os.path.join(scratch, b"hangs" + os.path.splitext(faulty("hangs_in_main"))[1])
    shutil.copy(faulty("hangs_in_main"), plugin)
    json_path = os.path.join(scratch, b"stopped.json")
    checking = subprocess.Popen([checker, b"--timeout", b"60", b"--json", json_path, plugin],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(2)
    checking.send_signal(signal.SIGTERM)
    checking.communicate(timeout=30)
    expect("ended by the signal", checking.returncode, -signal.SIGTERM)
    with open(json_path, "rb") as f:
        expect("the report says it is incomplete", json.load(f).get("complete"), False)
    left = run("pgrep", "-f", plugin).stdout
    expect("the hanging check's process is gone", left, b"")


def replays(checker, faulty, scratch):
    """--replay runs a replay file's steps: exit 1 with the fault marked,
    and 2 with options for reports or checks, which it would not honour."""
    replay = os.path.join(scratch, b"crash.replay")
    with open(replay, "w") as f:
        f.write("# steps\nresume\nprocess 64 noise\n")
    shown = run(checker, b"--replay", replay, faulty("crashes"))
    expect("a replay's exit code and marked step", (shown.returncode,
           b"   2  process 64 noise            <- the fault appears here" in shown.stdout),
           (1, True))
    for extra in ([b"--json", os.path.join(scratch, b"r.json")], [b"--only", b"loading"]):
        mixed = run(checker, b"--replay", replay, *extra, faulty("crashes"))
        expect(f"--replay with {extra[0].decode()}", (mixed.returncode, os.listdir(scratch)),
               (2, [b"crash.replay"]))


def main(checker, plugins, suffix, good, page):
    def faulty(name):
        return os.path.join(plugins, "faulty_" + name + suffix).encode()

    with tempfile.TemporaryDirectory() as scratch:
        report_and_exit_codes(checker.encode(), faulty, good, scratch.encode())
    with tempfile.TemporaryDirectory() as scratch:
        json_targets(checker.encode(), good, scratch.encode())
    safe_words(checker, faulty)
    with tempfile.TemporaryDirectory() as scratch:
        chosen_checks_and_junit(checker.encode(), good, scratch.encode())
    with tempfile.TemporaryDirectory() as scratch:
        stopped_by_a_signal(checker.encode(), faulty, scratch.encode())
    with tempfile.TemporaryDirectory() as scratch:
        replays(checker.encode(), faulty, scratch.encode())

    listing = run(checker, "--list-checks").stdout.decode()
    with open(page) as f:
        text = f.read()
    start = text.find("<!-- ostrel-check --list-checks -->")
    block = text[start:].split("```")[1].lstrip("\n") if start >= 0 else ""
    expect(page + "'s list of checks (run ostrel-check --list-checks)", block, listing)

    return report("ostrel-check", "exit codes, report, words and list as documented")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
