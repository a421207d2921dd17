#!/usr/bin/python3
"""Makes the Debian package of a Linux x86_64 build.

  make_deb.py BUILD-DIR SOURCE-DIR VERSION RELEASE-EPOCH MAINTAINER DEB

The package holds what `cmake --install` puts under /usr for the
components "plugin" (the plug-in in /usr/lib/lxvst, a host's default
path) and "tools" (the tools, their man pages and bash completion), and
under /usr/share/doc/ostrel the user guide, the tools' pages, the
pictures, the licence as a machine-readable copyright file and the
changelog, laid out as Debian's own helpers would: binaries stripped,
man pages and larger documents compressed without a time stamp, every
file dated at the release, owned by root. Depends is what dpkg-shlibdeps
finds the binaries need. Two runs on one build give the same bytes.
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
 checks, and ostrel-compare, which measures audio files and how they
 differ."""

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


def documents(source, stage):
    doc = os.path.join(stage, "usr/share/doc/ostrel")
    os.makedirs(doc)
    for name in ["release/USER-GUIDE.md", "docs/renderer.md", "docs/checker.md",
                 "release/spectrogram-as-it-was.png", "release/spectrogram-common-0.png"]:
        target = os.path.join(doc, os.path.basename(name))
        shutil.copyfile(os.path.join(source, name), target)
        if name.endswith(".md") and os.path.getsize(target) > COMPRESS_ABOVE:
            gzip_file(target)
    return doc


def strip_binaries(stage):
    for folder in ["usr/bin", "usr/lib/lxvst"]:
        for name in os.listdir(os.path.join(stage, folder)):
            subprocess.run(["strip", "--remove-section=.comment", "--remove-section=.note",
                            "--strip-unneeded", os.path.join(stage, folder, name)], check=True)


def depends(stage):
    """What the binaries need, as dpkg-shlibdeps says it."""
    binaries = [os.path.join(stage, folder, name) for folder in ["usr/bin", "usr/lib/lxvst"]
                for name in sorted(os.listdir(os.path.join(stage, folder)))]
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian/control"), "w") as f:
            f.write("Source: ostrel\n\nPackage: ostrel\nArchitecture: any\n")
        out = subprocess.run(["dpkg-shlibdeps", "-O"] + ["-e" + b for b in binaries], cwd=work,
                             check=True, capture_output=True, text=True).stdout
    return out.strip().partition("shlibs:Depends=")[2]


def control(stage, version, maintainer):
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
    with open(os.path.join(stage, "DEBIAN/control"), "w") as f:
        f.write(f"Package: ostrel\nVersion: {version}\nArchitecture: amd64\n"
                f"Maintainer: {maintainer}\nInstalled-Size: {kib}\nDepends: {depends(stage)}\n"
                f"Section: sound\nPriority: optional\nDescription: {DESCRIPTION}\n")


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


def main(argv):
    build, source, version, epoch, maintainer, deb = argv[1:7]
    epoch = int(epoch)
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "ostrel")
        install(build, "plugin", stage)
        install(build, "tools", stage)
        strip_binaries(stage)
        for page in os.listdir(os.path.join(stage, "usr/share/man/man1")):
            gzip_file(os.path.join(stage, "usr/share/man/man1", page))
        doc = documents(source, stage)
        with open(os.path.join(doc, "copyright"), "w") as f:
            f.write(copyright_file(source))
        with open(os.path.join(doc, "changelog"), "w") as f:
            f.write(changelog(source, maintainer))
        gzip_file(os.path.join(doc, "changelog"))
        control(stage, version, maintainer)
        settle(stage, epoch)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, deb + ".new"],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        os.replace(deb + ".new", deb)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
