#!/usr/bin/python3
"""Checks a release archive as a user unpacks it.

  check_release.py ARCHIVE pe MACHINE
  check_release.py ARCHIVE elf MACHINE

One folder named like the archive, holding exactly the plug-in under the
name hosts show, the user guide, the licence, the pictures, on Linux the
tools (executable), and SHA256SUMS; every checksum matches; and the
plug-in passes the binary checks.
Prints every problem found and exits 1 if there was one.
"""
import hashlib
import os
import sys
import tarfile
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_binary  # noqa: E402
from expectations import expect, problems, report  # noqa: E402

EXPECTED = {"LICENSE", "USER-GUIDE.md", "SHA256SUMS", "spectrogram-as-it-was.png",
            "spectrogram-common-0.png"}
LINUX_TOOLS = {"ostrel-render", "ostrel-check", "ostrel-compare"}


def members(archive):
    """Every file in the archive: {name: bytes}, and the names of the
    executable ones."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            return {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}, set()
    with tarfile.open(archive) as t:
        files = {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}
        return files, {m.name for m in t.getmembers() if m.isfile() and m.mode & 0o111}


def main(argv):
    archive, kind, machine = argv[1:4]
    plugin = "tessaro.dll" if kind == "pe" else "tessaro.so"
    name = os.path.basename(archive)
    folder = name[: -len(".zip")] if name.endswith(".zip") else name[: -len(".tar.gz")]
    files, executable = members(archive)
    tools = LINUX_TOOLS if kind == "elf" else set()

    outside = sorted(f for f in files if not f.startswith(folder + "/"))
    expect("files outside the folder " + folder, outside, [])
    inside = {f[len(folder) + 1:]: data for f, data in files.items() if f.startswith(folder + "/")}
    expect("files", sorted(inside), sorted(EXPECTED | {plugin} | tools))
    expect("executable files",
           sorted(f[len(folder) + 1:] for f in executable if f.startswith(folder)),
           sorted(tools | ({plugin} if tools else set())))

    sums = {}
    for line in inside.get("SHA256SUMS", b"").decode().splitlines():
        digest, _, listed = line.partition("  ")
        sums[listed] = digest
    expect("files SHA256SUMS lists", sorted(sums), sorted(set(inside) - {"SHA256SUMS"}))
    for listed, digest in sums.items():
        if listed in inside and hashlib.sha256(inside[listed]).hexdigest() != digest:
            problems.append(f"{listed}: checksum does not match SHA256SUMS")

    if plugin in inside:
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, plugin)
            with open(path, "wb") as f:
                f.write(inside[plugin])
            check_binary.check(kind, path, machine, plugin)

    return report(
        archive, f"{len(inside)} files, checksums match, the plug-in passes its checks")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
