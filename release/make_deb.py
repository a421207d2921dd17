#!/usr/bin/python3
"""Makes the Debian packages: ostrel, of a Linux x86_64 build;
ostrel-bridge-i386, of a Linux i686 build's bridge; and ostrel-dev, the
framework for developers.

  make_deb.py [--opens=LIBRARY,...] BUILD-DIR SOURCE-DIR VERSION RELEASE-EPOCH MAINTAINER DEB \
              [BRIDGE...]
  make_deb.py --i386-bridge BRIDGE SOURCE-DIR VERSION RELEASE-EPOCH MAINTAINER DEB
  make_deb.py --dev BUILD-DIR SOURCE-DIR VERSION RELEASE-EPOCH MAINTAINER DEB API-HTML \
              [WINDOWS-CHECKER...]

The package ostrel holds what `cmake --install` puts under /usr for the
components "plugin" (the plug-in in /usr/lib/lxvst, a host's default
path), "tools" (the tools, their man pages and bash completion) and
"python" (the module, for Debian's python3), the
Windows bridges given (in /usr/lib/ostrel, where the tools look), and
under /usr/share/doc/ostrel the user guide, the tools' pages, the
pictures, the licence as a machine-readable copyright file and the
changelog, laid out as Debian's own helpers would: binaries stripped,
man pages and larger documents compressed without a time stamp, every
file dated at the release, owned by root. Depends is what dpkg-shlibdeps
finds the binaries need, and the packages of the libraries --opens names,
which the tools open only when they need them. Two runs on one build give the same bytes.
The 32-bit bridge is a package of its own, of the i386 architecture, so
that its 32-bit C library comes as Debian's multiarch gives it.
The package ostrel-dev, of no architecture, holds what `cmake --install`
puts under /usr for the component "sdk" (the framework's headers and
sources, the CMake package, pkg-config's file, the starter), the Windows
checkers given with ostrel-check-wine, which runs them, and under
/usr/share/doc/ostrel-dev the guide and the API reference.
"""
import datetime
import email.utils
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

DESCRIPTION = """\
centre-cancelling stereo effect, and tools for plug-ins
 tessaro removes whatever is common to the left and right channels of a
 stereo signal, such as a voice panned to the centre, with one parameter
 that keeps as much of it as wanted. It is installed in /usr/lib/lxvst,
 where Linux hosts look for plug-ins of its interface.
 .
 The package also holds ostrel-render, which renders audio files through
 any such plug-in, ostrel-check, which puts a plug-in through host-like
 checks, ostrel-compare, which measures audio files and how they differ,
 and the Python module ostrel, which runs numpy arrays through plug-ins,
 each in a sandboxed process of its own."""

BRIDGE_DESCRIPTION = """\
32-bit Linux bridge of the ostrel tools
 With this package, ostrel-render and ostrel-check (in the package ostrel)
 take 32-bit Linux plug-ins too: each runs in this bridge, a process of
 its own of the plug-in's word size."""

DEV_DESCRIPTION = """\
framework and starter for audio effect plug-ins like tessaro
 The Ostrel framework: the record a host keeps, the dispatcher, AudioEffect,
 AEffEditor and the value-to-text helpers, as headers and sources that
 each plug-in compiles for its target, so that one install serves Linux
 x86_64 and i686 and Windows x86 and x64. With it come the CMake package
 (find_package(Ostrel)), a pkg-config file, the toolchain files, the
 starter ostrel-new-effect, which writes a project that builds and checks
 a new effect on all four targets, and the Windows builds of ostrel-check
 with ostrel-check-wine, which runs them under wine."""

# What the tools suggest: wine for Windows plug-ins, the bridge for 32-bit
# Linux ones. The Python module needs numpy.
SUGGESTS = "wine, ostrel-bridge-i386"
RECOMMENDS = "python3-numpy"

# What a developer needs beside the framework: a compiler and CMake, and for
# the other targets their compilers and what runs their programs here.
DEV_RECOMMENDS = "cmake, g++, pkg-config"
DEV_SUGGESTS = ("g++-multilib, qemu-user-static, g++-mingw-w64-i686, g++-mingw-w64-x86-64, wine, "
                "ostrel-bridge-i386")

# Documents larger than this are compressed, as Debian's helpers do.
COMPRESS_ABOVE = 4096


def install(build, component, stage):
    subprocess.run(["cmake", "--install", build, "--component", component, "--prefix",
                    os.path.join(stage, "usr")], check=True, stdout=subprocess.DEVNULL)


def gzip_file(path, keep_original=False):
    """path.gz at the best compression, with no name or time inside."""
    with open(path, "rb") as f:
        data = f.read()
    with open(path + ".gz", "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw, mtime=0) as z:
            z.write(data)
    if not keep_original:
        os.remove(path)


def copyright_file(source):
    """The licence in Debian's machine-readable copyright format."""
    with open(os.path.join(source, "LICENSE"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    holder = next(line for line in lines if line.startswith("Copyright"))
    holder = re.sub(r"^Copyright (\(c\) )?", "", holder)
    body = lines[lines.index(next(line for line in lines if line.startswith("Permission"))):]
    text = "\n".join(" " + line if line else " ." for line in body)
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: ostrel\n\n"
            f"Files: *\nCopyright: {holder}\nLicense: Expat\n{text}\n")


def changelog(source, maintainer):
    """CHANGELOG.md's released entries in the Debian changelog format."""
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as f:
        text = f.read()
    entries = []
    for match in re.finditer(r"^## \[([^\]]+)\] - (\d{4})-(\d\d)-(\d\d)\n(.*?)(?=^## |\Z)", text,
                             re.M | re.S):
        version, year, month, day, body = match.groups()
        body = re.sub(r"^#.*$", "", body, flags=re.M)  # the "### Added" headings
        items = [textwrap.fill(" ".join(item.split()), width=78, initial_indent="  * ",
                               subsequent_indent="    ", break_on_hyphens=False)
                 for item in re.split(r"^- ", body, flags=re.M)[1:]]
        day = datetime.datetime(int(year), int(month), int(day), tzinfo=datetime.timezone.utc)
        date = email.utils.format_datetime(day).replace("-0000", "+0000")
        entries.append(f"ostrel ({version}) stable; urgency=medium\n\n" + "\n".join(items) +
                       f"\n\n -- {maintainer}  {date}\n")
    return "\n".join(entries)


def documents(source, stage, package, names):
    doc = os.path.join(stage, "usr/share/doc", package)
    os.makedirs(doc, exist_ok=True)
    for name in names:
        target = os.path.join(doc, os.path.basename(name))
        shutil.copyfile(os.path.join(source, name), target)
        if name.endswith(".md") and os.path.getsize(target) > COMPRESS_ABOVE:
            gzip_file(target)
    return doc


def copyright_and_changelog(source, doc, maintainer, package):
    with open(os.path.join(doc, "copyright"), "w") as f:
        f.write(copyright_file(source))
    with open(os.path.join(doc, "changelog"), "w") as f:
        f.write(changelog(source, maintainer).replace("ostrel (", package + " ("))
    gzip_file(os.path.join(doc, "changelog"))


# The folders whose ELF binaries are stripped and looked at by dpkg-shlibdeps.
ELF_FOLDERS = ["usr/bin", "usr/lib/lxvst", "usr/lib/ostrel", "usr/lib/python3/dist-packages/ostrel"]


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def elf_binaries(stage):
    return [path for folder in ELF_FOLDERS if os.path.isdir(os.path.join(stage, folder))
            for path in (os.path.join(stage, folder, name)
                         for name in sorted(os.listdir(os.path.join(stage, folder))))
            if is_elf(path)]


def strip_binaries(stage):
    for binary in elf_binaries(stage):
        subprocess.run(["strip", "--remove-section=.comment", "--remove-section=.note",
                        "--strip-unneeded", binary], check=True)


def depends(stage):
    """What the binaries need, as dpkg-shlibdeps says it."""
    binaries = elf_binaries(stage)
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian/control"), "w") as f:
            f.write("Source: ostrel\n\nPackage: ostrel\nArchitecture: any\n")
        out = subprocess.run(["dpkg-shlibdeps", "-O"] + ["-e" + b for b in binaries], cwd=work,
                             check=True, capture_output=True, text=True).stdout
    return out.strip().partition("shlibs:Depends=")[2]


def opened_needs(libraries):
    """The packages of the libraries the tools open the first time they
    need them, which dpkg-shlibdeps cannot see: whichever holds each file."""
    packages = set()
    for library in libraries:
        out = subprocess.run(["dpkg-query", "-S", "*/x86_64-linux-gnu/" + library], check=True,
                             capture_output=True, text=True).stdout
        packages.add(out.partition(":")[0].strip())
    return "".join(", " + package for package in sorted(packages))


def python_needs(stage):
    """What the Python module needs beyond its libraries, where the stage
    holds it: the python3 it was built for (its name says the version)."""
    folder = os.path.join(stage, "usr/lib/python3/dist-packages/ostrel")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    built = [re.search(r"\.cpython-3(\d+)-", name) for name in names]
    minor = next((int(match.group(1)) for match in built if match), None)
    return "" if minor is None else f", python3 (>= 3.{minor}~), python3 (<< 3.{minor + 1})"


def control(stage, fields, needs_binaries=True, opened=()):
    files = []
    for root, _, names in os.walk(stage):
        files += [os.path.join(root, n) for n in names if not os.path.islink(os.path.join(root, n))]
    kib = sum((os.path.getsize(f) + 1023) // 1024 for f in files)
    kib += sum(1 for _ in os.walk(stage))  # a kibibyte a folder, as dpkg counts
    sums = "".join(f"{hashlib.md5(open(f, 'rb').read()).hexdigest()}  "
                   f"{os.path.relpath(f, stage)}\n" for f in sorted(files))
    os.makedirs(os.path.join(stage, "DEBIAN"))
    with open(os.path.join(stage, "DEBIAN/md5sums"), "w") as f:
        f.write(sums)
    lines = [f"{name}: {value}\n" for name, value in fields if name != "Description"]
    needs = (depends(stage) + opened_needs(opened) + python_needs(stage) if needs_binaries else
             dict(fields)["Depends"])
    lines = [line for line in lines if not line.startswith("Depends:")]
    lines.insert(3, f"Installed-Size: {kib}\nDepends: {needs}\n")
    with open(os.path.join(stage, "DEBIAN/control"), "w") as f:
        f.write("".join(lines) + f"Description: {dict(fields)['Description']}\n")


def settle(stage, epoch):
    """Every entry dated at the release; modes as Debian packages have them."""
    for root, folders, names in os.walk(stage, topdown=False):
        for name in names + folders:
            path = os.path.join(root, name)
            if os.path.islink(path):
                continue
            # A plug-in is a library that hosts load, not a program.
            executable = os.path.isdir(path) or (
                os.stat(path).st_mode & 0o111 and not name.endswith(".so"))
            os.chmod(path, 0o755 if executable else 0o644)
            os.utime(path, (epoch, epoch))
    os.utime(stage, (epoch, epoch))


def pack(stage, deb, epoch):
    settle(stage, epoch)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, deb + ".new"],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    os.replace(deb + ".new", deb)


def tools_package(build, source, version, epoch, maintainer, deb, bridges, opened):
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "ostrel")
        install(build, "plugin", stage)
        install(build, "tools", stage)
        install(build, "python", stage)
        for bridge in bridges:
            os.makedirs(os.path.join(stage, "usr/lib/ostrel"), exist_ok=True)
            shutil.copyfile(bridge, os.path.join(stage, "usr/lib/ostrel", os.path.basename(bridge)))
        strip_binaries(stage)
        for page in os.listdir(os.path.join(stage, "usr/share/man/man1")):
            gzip_file(os.path.join(stage, "usr/share/man/man1", page))
        doc = documents(source, stage, "ostrel",
                        ["release/USER-GUIDE.md", "docs/renderer.md", "docs/checker.md",
                         "docs/python.md",
                         "release/spectrogram-as-it-was.png", "release/spectrogram-common-0.png"])
        copyright_and_changelog(source, doc, maintainer, "ostrel")
        control(stage, [("Package", "ostrel"), ("Version", version), ("Architecture", "amd64"),
                        ("Maintainer", maintainer), ("Recommends", RECOMMENDS),
                        ("Suggests", SUGGESTS),
                        ("Section", "sound"), ("Priority", "optional"),
                        ("Description", DESCRIPTION)], opened=opened)
        pack(stage, deb, epoch)


def bridge_package(bridge, source, version, epoch, maintainer, deb):
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "ostrel-bridge-i386")
        os.makedirs(os.path.join(stage, "usr/lib/ostrel"))
        shutil.copyfile(bridge, os.path.join(stage, "usr/lib/ostrel", os.path.basename(bridge)))
        os.chmod(os.path.join(stage, "usr/lib/ostrel", os.path.basename(bridge)), 0o755)
        strip_binaries(stage)
        doc = documents(source, stage, "ostrel-bridge-i386", [])
        copyright_and_changelog(source, doc, maintainer, "ostrel-bridge-i386")
        control(stage, [("Package", "ostrel-bridge-i386"), ("Version", version),
                        ("Architecture", "i386"), ("Maintainer", maintainer),
                        ("Section", "sound"), ("Priority", "optional"),
                        ("Description", BRIDGE_DESCRIPTION)])
        pack(stage, deb, epoch)


def dev_package(build, source, version, epoch, maintainer, deb, api_html, checkers):
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "ostrel-dev")
        install(build, "sdk", stage)
        # The guide is installed with the package's documents, under its name.
        os.rename(os.path.join(stage, "usr/share/doc/ostrel"),
                  os.path.join(stage, "usr/share/doc/ostrel-dev"))
        for checker in checkers:
            os.makedirs(os.path.join(stage, "usr/lib/ostrel"), exist_ok=True)
            shutil.copyfile(checker,
                            os.path.join(stage, "usr/lib/ostrel", os.path.basename(checker)))
        pages = os.path.join(stage, "usr/share/man/man1")
        if checkers:
            shutil.copyfile(os.path.join(source, "tools/check/ostrel-check-wine"),
                            os.path.join(stage, "usr/bin/ostrel-check-wine"))
            os.chmod(os.path.join(stage, "usr/bin/ostrel-check-wine"), 0o755)
        elif os.path.exists(os.path.join(pages, "ostrel-check-wine.1")):
            os.remove(os.path.join(pages, "ostrel-check-wine.1"))
        for page in os.listdir(pages) if os.path.isdir(pages) else []:
            gzip_file(os.path.join(pages, page))
        doc = documents(source, stage, "ostrel-dev", [])
        gzip_file(os.path.join(doc, "writing-an-effect.md"))
        shutil.copytree(api_html, os.path.join(doc, "api"))
        copyright_and_changelog(source, doc, maintainer, "ostrel-dev")
        control(stage, [("Package", "ostrel-dev"), ("Version", version), ("Architecture", "all"),
                        ("Maintainer", maintainer), ("Depends", f"ostrel (= {version})"),
                        ("Recommends", DEV_RECOMMENDS), ("Suggests", DEV_SUGGESTS),
                        ("Section", "devel"), ("Priority", "optional"),
                        ("Description", DEV_DESCRIPTION)], needs_binaries=False)
        pack(stage, deb, epoch)


def main(argv):
    if argv[1] == "--i386-bridge":
        bridge, source, version, epoch, maintainer, deb = argv[2:8]
        bridge_package(bridge, source, version, int(epoch), maintainer, deb)
    elif argv[1] == "--dev":
        build, source, version, epoch, maintainer, deb, api_html = argv[2:9]
        dev_package(build, source, version, int(epoch), maintainer, deb, api_html, argv[9:])
    else:
        opens = [a for a in argv if a.startswith("--opens=")]
        argv = [a for a in argv if a not in opens]
        opened = [lib for a in opens for lib in a.partition("=")[2].split(",") if lib]
        build, source, version, epoch, maintainer, deb = argv[1:7]
        tools_package(build, source, version, int(epoch), maintainer, deb, argv[7:], opened)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
