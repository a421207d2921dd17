#!/usr/bin/python3
"""Checks a built plug-in binary the way a host and a user would meet it.

  check_binary.py pe PATH MACHINE ORIGINAL_FILENAME
  check_binary.py elf PATH MACHINE

Windows: machine type, exactly one export named "main", imports from
Windows' own DLLs only, and the version resource. Linux: ELF class and
machine, only "main" exported, and no C++ runtime needed at load time.
Prints every problem found and exits 1 if there was one.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from expectations import expect, problems, report  # noqa: E402


def check_pe(path, machine, original_filename):
    import pefile

    machines = {"i386": 0x14C, "amd64": 0x8664}
    pe = pefile.PE(path)
    expect("machine", pe.FILE_HEADER.Machine, machines[machine])
    expect("is a DLL", pe.is_dll(), True)

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = [s.name.decode() for s in exports.symbols] if exports else []
    expect("exports", names, ["main"])

    system_dlls = {"kernel32.dll", "msvcrt.dll"}
    imports = sorted(i.dll.decode().lower() for i in pe.DIRECTORY_ENTRY_IMPORT)
    expect("DLLs beyond Windows' own", [d for d in imports if d not in system_dlls], [])

    if not hasattr(pe, "VS_FIXEDFILEINFO"):
        problems.append("no version resource")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    version = (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
               fixed.FileVersionLS >> 16, fixed.FileVersionLS & 0xFFFF)
    product = (fixed.ProductVersionMS >> 16, fixed.ProductVersionMS & 0xFFFF,
               fixed.ProductVersionLS >> 16, fixed.ProductVersionLS & 0xFFFF)
    expect("file version", version, (1, 0, 0, 1))
    expect("product version", product, (1, 0, 0, 1))

    strings = {}
    for info in pe.FileInfo:
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode("latin-1") for k, v in table.entries.items()})
    expect("FileDescription", strings.get("FileDescription"), "VST Plug-In ")
    expect("OriginalFilename", strings.get("OriginalFilename"), original_filename)
    expect("ProductName", strings.get("ProductName"), "Ostrel ")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def check_elf(path, machine):
    header = run("readelf", "-h", path)
    fields = dict(line.strip().split(":", 1) for line in header.splitlines() if ":" in line)
    classes = {"x86_64": "ELF64", "i686": "ELF32"}
    machines = {"x86_64": "Advanced Micro Devices X86-64", "i686": "Intel 80386"}
    expect("class", fields["Class"].strip(), classes[machine])
    expect("machine", fields["Machine"].strip(), machines[machine])
    expect("type", fields["Type"].split()[0], "DYN")

    symbols = run("nm", "-D", "--defined-only", path).split()
    expect("exports", symbols[2::3], ["main"])

    needed = [line.split("[")[1].rstrip("]") for line in run("readelf", "-d", path).splitlines()
              if "(NEEDED)" in line]
    runtimes = [n for n in needed if n.startswith(("libstdc++", "libgcc_s"))]
    expect("C++ runtime libraries needed", runtimes, [])


def check(kind, path, machine, original_filename=None):
    """The checks of a binary of `kind` ("pe" or "elf")."""
    if kind == "pe":
        check_pe(path, machine, original_filename)
    else:
        check_elf(path, machine)


def main(argv):
    check(argv[1], argv[2], argv[3], argv[4] if len(argv) > 4 else None)
    return report(argv[2], "all checks passed")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
