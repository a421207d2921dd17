#!/usr/bin/python3
"""The Windows checker as a Windows user runs it (under wine here), with
hostile Windows plug-ins: a helper program left running, a library whose
detach notification hangs, control bytes printed before a crash, a flood of
debugger messages, ExitProcess, a last word to a debugger before a crash,
and a plug-in under a name that is not ASCII. Each gets
its verdict, no process of the run is left afterwards, and the temporary
folder holds nothing of the run.

  check_windows.py CHECKER PLUGINS-FOLDER GOOD-PLUGIN WINE-COMMAND...
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import expect, report  # noqa: E402


def running(name):
    """Processes (not yet ended) whose command line names `name`."""
    listing = subprocess.run(["ps", "-eo", "stat=,args="], capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if name in line and not line.startswith("Z")]


def temporary_folder(wine):
    prefix = os.environ.get("WINEPREFIX", "")
    for env in wine:
        if env.startswith("WINEPREFIX="):
            prefix = env.split("=", 1)[1]
    users = os.path.join(prefix, "drive_c", "users")
    folders = []
    for user in os.listdir(users) if os.path.isdir(users) else []:
        for folder in (os.path.join(users, user, "Temp"),
                       os.path.join(users, user, "AppData", "Local", "Temp")):
            if os.path.isdir(folder):
                folders.append(folder)
    return folders


def ostrel_files(folders):
    return sorted(name for folder in folders for name in os.listdir(folder) if "ostrel" in name)


def main(checker, plugins, good, *wine):
    def check(*arguments):
        return subprocess.run([*wine, checker, "--no-timing", *arguments], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=1200)

    def faulty(name):
        return os.path.join(plugins, f"faulty_{name}.dll")

    temp = temporary_folder(wine)
    expect("a temporary folder of the prefix found", bool(temp), True)
    before = ostrel_files(temp)

    # A helper started in effOpen ends with the check.
    result = check("--strictness", "3", faulty("starts_helper"))
    expect("starts_helper: exit code", result.returncode, 0)
    expect("starts_helper: helpers left running", running("lingering_helper"), [])

    # A detach notification that hangs fails the check of unloading alone.
    result = check("--strictness", "3", "--timeout", "5", faulty("hangs_on_unload"))
    out = result.stdout.decode(errors="replace")
    expect("hangs_on_unload: exit code", result.returncode, 1)
    failed = [line.split()[1] for line in out.splitlines() if line.startswith("FAIL")]
    expect("hangs_on_unload: the checks that fail", failed, ["loading.unloads"])

    # Control bytes in a crashed plug-in's last words reach the terminal as escapes.
    result = check("--strictness", "5", faulty("control_texts"))
    expect("control_texts: exit code", result.returncode, 1)
    printed = result.stdout.replace(b"\r\n", b"\n")  # Windows' own line ends
    for control in (b"\x1b", b"\r", b"\x07"):
        expect(f"control_texts: a raw {control!r} printed", control in printed, False)

    # A flood of debugger messages is taken, not passed to the system.
    result = check("--strictness", "3", faulty("floods_debugger"))
    expect("floods_debugger: exit code", result.returncode, 0)

    # Endings past the C runtime: ExitProcess is named as exit is, with where; a last word to
    # a debugger, sent through an entry point looked up by name, is quoted. The check's
    # memory is named on no command line: its handle comes through standard input.
    for name, said in (
            ("exits_process", "the plug-in called exit(3) in effOpen (0)"),
            ("whispers_then_crashes", "in effOpen (0); it printed last: "
                                      "windows_endings: the last word before the crash"),
            ("reads_its_command_line", 'it printed last: windows_endings: the sandbox\'s token: '
                                       '"stdin"')):
        result = check("--strictness", "1", faulty(name))
        out = result.stdout.decode(errors="replace")
        expect(f"{name}: exit code", result.returncode, 1)
        expect(f"{name}: how it ended, in the report", said in out, True)
        if said not in out:
            print(out)

    # A name that is not ASCII: loaded, and written in the report as UTF-8.
    with tempfile.TemporaryDirectory() as scratch:
        for name in ("\u97f3.dll", "\u20ac.dll"):
            plugin = os.path.join(scratch, name)
            shutil.copy(good, plugin)
            written = os.path.join(scratch, "report.json")
            result = subprocess.run([*wine, checker, "--no-timing", "--strictness", "2", "--json",
                                     "report.json", name], capture_output=True,
                                    stdin=subprocess.DEVNULL, cwd=scratch, timeout=600)
            expect(f"{name}: exit code", result.returncode, 0)
            if result.returncode != 0:  # what the checker said, to tell why
                print(result.stdout.decode(errors="replace"),
                      result.stderr.decode(errors="replace"))
            with open(written, encoding="utf-8") as f:
                expect(f"{name}: the name in the report", json.load(f).get("plugin"), name)

    expect("what the runs left in the temporary folder", ostrel_files(temp), before)
    return report("the Windows checker", "helpers ended, verdicts right, names whole")


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
