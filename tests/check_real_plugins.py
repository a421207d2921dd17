#!/usr/bin/python3
"""ostrel-check on real plug-ins of this interface from Debian, as test data
run as black boxes: each must load and finish at strictness 10 (the fuzzer
on two of them) in under five minutes, with the verdicts that are known to
be right for it.

  check_real_plugins.py CHECKER

The plug-ins come from the packages scripts/setup.sh installs
(dpf-plugins-vst, zam-plugins, lsp-plugins-vst, iem-plugin-suite-vst,
dragonfly-reverb-vst).
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile
import time

VST = "/usr/lib/vst"
IEM = "/usr/lib/x86_64-linux-gnu/iem-plugin-suite/vst"
HOST_GROUPS = ("loading", "processing", "realtime")

LXVST = "/usr/lib/lxvst"

# (file, groups that must have no FAIL, checks that must FAIL with a detail part)
PLUGINS = [
    (f"{VST}/3BandEQ-vst.so", HOST_GROUPS, {}),
    (f"{VST}/MVerb-vst.so", HOST_GROUPS, {}),
    (f"{VST}/PingPongPan-vst.so", HOST_GROUPS, {}),
    (f"{VST}/Kars-vst.so", HOST_GROUPS, {}),
    (f"{VST}/ZamComp-vst.so", HOST_GROUPS, {}),
    (f"{VST}/ZamGEQ31-vst.so", HOST_GROUPS, {}),
    (f"{VST}/ZamVerb-vst.so", HOST_GROUPS, {}),
    (f"{VST}/lsp-plugins/compressor-stereo.so", ("loading",), {}),
    (f"{VST}/lsp-plugins/comp-delay-mono.so", ("loading",), {}),
    # Allocating in every processing call is a genuine fault of these.
    (f"{IEM}/libStereoEncoder.so", ("loading",),
     {"realtime.no-allocation": "in 64 of 64 processing calls"}),
    (f"{IEM}/libFdnReverb.so", ("loading",),
     {"realtime.no-allocation": "in 64 of 64 processing calls"}),
    # Reverbs that randomise on purpose: two instances differ, which is
    # noted, not failed.
    (f"{LXVST}/DragonflyRoomReverb-vst.so", HOST_GROUPS, {}),
    (f"{LXVST}/DragonflyPlateReverb-vst.so", HOST_GROUPS, {}),
]
NOTED = {"DragonflyRoomReverb-vst.so": "processing.deterministic",
         "DragonflyPlateReverb-vst.so": "processing.deterministic"}
# What the fuzzer finds in these is no verdict of this test; it runs on two,
# to show that it finishes on real plug-ins with a complete report, and is
# skipped on the rest, where it would take most of the time.
FUZZED = {"3BandEQ-vst.so", "ZamComp-vst.so"}
MOST_SECONDS = 300


def check(checker, plugin, clean_groups, must_fail):
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "report.json")
        start = time.monotonic()
        try:
            skip = [] if os.path.basename(plugin) in FUZZED else ["--skip", "fuzz"]
            subprocess.run([checker, "--strictness", "10", *skip, "--json", report, plugin],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=MOST_SECONDS)
        except subprocess.TimeoutExpired:
            return [f"{plugin}: not finished in {MOST_SECONDS} s"], MOST_SECONDS
        seconds = time.monotonic() - start
        with open(report) as f:
            document = json.load(f)
    checks = {c["name"]: c for c in document["checks"]}
    if not document["complete"]:
        problems.append("the report is not complete")
    if checks.get("loading.library", {}).get("result") != "PASS":
        problems.append("does not load: " + checks.get("loading.library", {}).get("detail", ""))
    for name, c in checks.items():
        if c["group"] in clean_groups and c["result"] == "FAIL" and name not in must_fail:
            problems.append(f"{name} fails: {c['detail']}")
    noted = NOTED.get(os.path.basename(plugin))
    if noted and checks.get(noted, {}).get("result") != "NOTE":
        problems.append(f"{noted} should be noted, got {checks.get(noted, {}).get('result')}")
    for name, part in must_fail.items():
        c = checks.get(name, {})
        if c.get("result") != "FAIL" or part not in c.get("detail", ""):
            problems.append(f"{name} should fail ({part}), got {c.get('result')}: {c.get('detail')}")
    return [f"{os.path.basename(plugin)}: {p}" for p in problems], seconds


def main(checker):
    missing = [p for p, _, _ in PLUGINS if not os.path.exists(p)]
    if missing:
        print("missing (run scripts/setup.sh): " + ", ".join(missing))
        return 1
    problems = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        runs = [pool.submit(check, checker, *row) for row in PLUGINS]
        for (plugin, _, _), run in zip(PLUGINS, runs):
            found, seconds = run.result()
            problems += found
            print(f"{os.path.basename(plugin):28} {seconds:6.1f} s  {'ok' if not found else 'PROBLEM'}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
