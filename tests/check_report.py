#!/usr/bin/python3
"""ostrel-check as a user runs it: its exit codes, its JSON report (valid
whatever the plug-in does or the path holds, never stale), and its list of
checks, which the README shows.

  check_report.py CHECKER CRASHING-PLUGIN GOOD-PLUGIN README
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

problems = []


def expect(what, got, wanted):
    if got != wanted:
        problems.append(f"{what}: got {got!r}, expected {wanted!r}")


def run(*command):
    return subprocess.run(command, capture_output=True, timeout=600)


def main(checker, crashing, good, readme):
    with tempfile.TemporaryDirectory() as scratch:
        scratch = scratch.encode()
        # A plug-in under a name that is not UTF-8, and an old report where
        # the new one goes.
        plugin = os.path.join(scratch, b"crash\xff" + os.path.splitext(crashing.encode())[1])
        shutil.copy(crashing.encode(), plugin)
        report = os.path.join(scratch, b"report.json")
        with open(report, "w") as f:
            f.write('{"stale": true}')
        result = run(checker.encode(), b"--no-timing", b"--json", report, plugin)
        expect("exit code with a failed check", result.returncode, 1)
        with open(report, "rb") as f:
            document = json.loads(f.read().decode("utf-8"))
        expect("report complete", document.get("complete"), True)
        expect("plug-in name in the report", document.get("plugin", "").endswith("crash\u00ff.so")
               or document.get("plugin", "").endswith("crash\u00ff.dll"), True)
        crashed = [c for c in document.get("checks", []) if c["name"] == "processing.finite-output"]
        expect("the crash reported", [c["result"] for c in crashed], ["FAIL"])
        expect("every check timed", all(isinstance(c.get("seconds"), float)
                                         for c in document.get("checks", [])), True)

        expect("exit code with nothing failed", run(checker, "--strictness", "3", good).returncode, 0)
        expect("exit code for a usage error", run(checker, "--strictness", "11", good).returncode, 2)

    listing = run(checker, "--list-checks").stdout.decode()
    with open(readme) as f:
        text = f.read()
    start = text.find("<!-- ostrel-check --list-checks -->")
    block = text[start:].split("```")[1].lstrip("\n") if start >= 0 else ""
    expect("the README's list of checks (run ostrel-check --list-checks)", block, listing)

    for problem in problems:
        print(problem)
    print("ostrel-check: exit codes, report and list as documented" if not problems else "")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
