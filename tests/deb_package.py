#!/usr/bin/python3
"""Checks the Debian packages as a user installs them.

  deb_package.py DEB VERSION [BRIDGE...]
  deb_package.py --i386-bridge DEB VERSION
  deb_package.py --dev DEB VERSION WINEPREFIX [PLUGIN.dll...]

The package ostrel: its fields (name, version, architecture, what it
depends on, recommends and suggests); exactly the files it should hold,
the Windows bridges named included, installed into a scratch root; the
installed checker passing the installed plug-in at strictness 10; the
installed tools saying their version; the installed Python module running
the installed plug-in; man pages that render without a warning; and
lintian finding no error or warning. The package ostrel-bridge-i386: its fields, its
files and lintian. The package ostrel-dev: its fields, its files (the API
reference's by its index alone), its man pages and lintian, and, with the Windows
checkers in it, ostrel-check-wine checking each plug-in given with the
checker of its word size. Prints every problem and exits 1 if any.
"""
import os
import subprocess
import sys
import sysconfig
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import expect, problems, report  # noqa: E402

EXPECTED = [
    "usr/bin/ostrel-check",
    "usr/bin/ostrel-compare",
    "usr/bin/ostrel-render",
    "usr/lib/lxvst/tessaro.so",
    "usr/lib/ostrel/ostrel-bridge-x86_64",
    "usr/lib/python3/dist-packages/ostrel/__init__.py",
    "usr/lib/python3/dist-packages/ostrel/_ostrel" + sysconfig.get_config_var("EXT_SUFFIX"),
    "usr/share/bash-completion/completions/ostrel-check",
    "usr/share/bash-completion/completions/ostrel-compare",
    "usr/share/bash-completion/completions/ostrel-render",
    "usr/share/doc/ostrel/USER-GUIDE.md.gz",
    "usr/share/doc/ostrel/changelog.gz",
    "usr/share/doc/ostrel/checker.md.gz",
    "usr/share/doc/ostrel/copyright",
    "usr/share/doc/ostrel/python.md.gz",
    "usr/share/doc/ostrel/renderer.md.gz",
    "usr/share/doc/ostrel/spectrogram-as-it-was.png",
    "usr/share/doc/ostrel/spectrogram-common-0.png",
    "usr/share/man/man1/ostrel-check.1.gz",
    "usr/share/man/man1/ostrel-compare.1.gz",
    "usr/share/man/man1/ostrel-render.1.gz",
]

EXPECTED_DEV = [
    "usr/bin/ostrel-new-effect",
    "usr/share/man/man1/ostrel-new-effect.1.gz",
    "usr/share/ostrel/framework/include/ostrel/framework/aeffect.h",
    "usr/share/ostrel/framework/include/ostrel/framework/aeffeditor.h",
    "usr/share/ostrel/framework/include/ostrel/framework/audioeffect.h",
    "usr/share/ostrel/framework/include/ostrel/framework/plugin_entry.h",
    "usr/share/ostrel/framework/include/ostrel/framework/plugin_main.h",
    "usr/share/ostrel/framework/include/ostrel/framework/text_copy.h",
    "usr/share/cmake/Ostrel/OstrelCheckNotes.cmake",
    "usr/share/cmake/Ostrel/OstrelConfig.cmake",
    "usr/share/cmake/Ostrel/OstrelConfigVersion.cmake",
    "usr/share/cmake/Ostrel/OstrelPlugin.cmake",
    "usr/share/cmake/Ostrel/plugin-exports.map",
    "usr/share/cmake/Ostrel/plugin.def",
    "usr/share/cmake/Ostrel/toolchain-linux32.cmake",
    "usr/share/cmake/Ostrel/toolchain-mingw.cmake",
    "usr/share/cmake/Ostrel/version.rc.in",
    "usr/share/cmake/Ostrel/wine-session.sh",
    "usr/share/doc/ostrel-dev/api/index.html",
    "usr/share/doc/ostrel-dev/changelog.gz",
    "usr/share/doc/ostrel-dev/copyright",
    "usr/share/doc/ostrel-dev/writing-an-effect.md.gz",
    "usr/share/ostrel/framework/src/aeffeditor.cpp",
    "usr/share/ostrel/framework/src/audioeffect.cpp",
    "usr/share/ostrel/framework/src/plugin_runtime.cpp",
    "usr/share/ostrel/framework/src/text_copy.cpp",
    "usr/share/ostrel/framework/src/value_text.cpp",
    "usr/share/ostrel/starter/CMakeLists.txt",
    "usr/share/ostrel/starter/CMakePresets.json",
    "usr/share/ostrel/starter/README.md",
    "usr/share/ostrel/starter/gitignore",
    "usr/share/ostrel/starter/src/effect.cpp",
    "usr/share/ostrel/starter/src/effect.h",
    "usr/share/ostrel/starter/src/entry.cpp",
    "usr/share/ostrel/starter/tests/process_adds.cpp",
    "usr/share/pkgconfig/ostrel.pc",
]
EXPECTED_WINDOWS_CHECKERS = [
    "usr/bin/ostrel-check-wine",
    "usr/lib/ostrel/ostrel-check-win32.exe",
    "usr/lib/ostrel/ostrel-check-win64.exe",
    "usr/share/man/man1/ostrel-check-wine.1.gz",
]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                          timeout=900)


EXPECTED_BRIDGE = [
    "usr/lib/ostrel/ostrel-bridge-i686",
    "usr/share/doc/ostrel-bridge-i386/changelog.gz",
    "usr/share/doc/ostrel-bridge-i386/copyright",
]


def fields(deb, package, architecture, needed):
    field = lambda name: run("dpkg-deb", "--field", deb, name).stdout.strip()  # noqa: E731
    expect("Package", field("Package"), package)
    expect("Architecture", field("Architecture"), architecture)
    needs = [d.split()[0] for d in field("Depends").split(", ")]
    for each in needed:
        expect(f"Depends names {each}", each in needs, True)
    return field("Version")


def installed_files(deb, root, expected, api="usr/share/doc/ostrel-dev/api/"):
    result = run("dpkg", "-x", deb, root)
    expect("dpkg -x", result.returncode, 0)
    files = sorted(os.path.relpath(os.path.join(folder, name), root)
                   for folder, _, names in os.walk(root) for name in names)
    files = [f for f in files if not f.startswith(api) or f == api + "index.html"]
    expect("files", files, sorted(expected))
    return files


def windows_checkers(root, wineprefix, plugins):
    """ostrel-check-wine takes the checker of each plug-in's word size (the
    other would refuse it)."""
    env = dict(os.environ, OSTREL_WINEPREFIX=wineprefix)
    for plugin in plugins:
        # Output into a file: wine's helpers would hold a pipe open.
        with tempfile.TemporaryFile("w+") as out:
            status = subprocess.run([os.path.join(root, "usr/bin/ostrel-check-wine"),
                                     "--strictness", "1", "--only", "loading", plugin],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                    env=env, timeout=600).returncode
            out.seek(0)
            said = out.read()
        # A checker of the other word size refuses the plug-in.
        if status != 0 or "PASS  loading.library" not in said:
            problems.append(f"ostrel-check-wine {plugin}: exit {status}\n{said}")


def installed_tools(root, version):
    bin_dir = os.path.join(root, "usr/bin")
    for tool in ("ostrel-render", "ostrel-check", "ostrel-compare"):
        said = run(os.path.join(bin_dir, tool), "--version").stdout
        expect(f"{tool} --version", said.startswith(f"{tool} {version} (commit "), True)
    plugin = os.path.join(root, "usr/lib/lxvst/tessaro.so")
    checked = run(os.path.join(bin_dir, "ostrel-check"), "--strictness", "10", "--no-timing",
                  plugin)
    if checked.returncode != 0:
        problems.append("the installed checker on the installed plug-in:\n" + checked.stdout)


def installed_module(root):
    """The module as Debian's python3 imports it from the package, finding
    the package's bridge by itself."""
    code = ("import numpy, ostrel\n"
            "with ostrel.load(ostrel.__file__.replace('python3/dist-packages/ostrel/__init__.py',"
            " 'lxvst/tessaro.so')) as tessaro:\n"
            "    tessaro.parameters['common'] = 1.0\n"
            "    print(tessaro.process(numpy.ones((2, 64), numpy.float32), 44100)[0, 0])\n")
    env = dict(os.environ, PYTHONPATH=os.path.join(root, "usr/lib/python3/dist-packages"),
               OSTREL_BRIDGES="")
    done = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True,
                          env=env, stdin=subprocess.DEVNULL, timeout=120)
    expect("the installed module, a centred signal through tessaro", (done.stdout, done.stderr),
           ("1.0\n", ""))


def man_pages(root, tools=("ostrel-render", "ostrel-check", "ostrel-compare")):
    for tool in tools:
        page = os.path.join(root, f"usr/share/man/man1/{tool}.1.gz")
        shown = subprocess.run(f"zcat '{page}' | groff -man -Tutf8 -ww -z", shell=True,
                               capture_output=True, text=True)
        expect(f"warnings rendering {tool}(1)", shown.stderr, "")


def lintian(deb):
    # Errors and warnings fail; lesser tags are printed for the reader.
    result = run("lintian", "--fail-on", "error,warning", deb)
    if result.stdout:
        print(result.stdout, end="")
    expect("lintian's exit code (errors or warnings above)", result.returncode, 0)


def main(argv):
    if argv[1] == "--i386-bridge":
        deb, version = argv[2:4]
        expect("Version", fields(deb, "ostrel-bridge-i386", "i386", ["libc6"]), version)
        with tempfile.TemporaryDirectory() as root:
            installed_files(deb, root, EXPECTED_BRIDGE)
        lintian(deb)
        return report(os.path.basename(deb), "fields, files and lintian")
    if argv[1] == "--dev":
        deb, version, wineprefix = argv[2:5]
        plugins = argv[5:]
        expect("Version", fields(deb, "ostrel-dev", "all", ["ostrel"]), version)
        with tempfile.TemporaryDirectory() as root:
            files = installed_files(deb, root, EXPECTED_DEV + (EXPECTED_WINDOWS_CHECKERS
                                                              if plugins else []))
            man_pages(root, ("ostrel-new-effect",) + (("ostrel-check-wine",) if plugins else ()))
            if plugins and "usr/bin/ostrel-check-wine" in files:
                windows_checkers(root, wineprefix, plugins)
        lintian(deb)
        return report(os.path.basename(deb), "fields, files, the Windows checkers and lintian")
    deb, version = argv[1:3]
    bridges = ["usr/lib/ostrel/" + os.path.basename(bridge) for bridge in argv[3:]]
    expect("Version", fields(deb, "ostrel", "amd64",
                             ["libc6", "libsndfile1", "libstdc++6", "python3"]),
           version)
    expect("Suggests", run("dpkg-deb", "--field", deb, "Suggests").stdout.strip(),
           "wine, ostrel-bridge-i386")
    expect("Recommends", run("dpkg-deb", "--field", deb, "Recommends").stdout.strip(),
           "python3-numpy")
    with tempfile.TemporaryDirectory() as root:
        installed_files(deb, root, EXPECTED + bridges)
        installed_tools(root, version)
        installed_module(root)
        man_pages(root)
    lintian(deb)
    return report(os.path.basename(deb), "fields, files, installed tools, man pages and lintian")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
