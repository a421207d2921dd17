"""The machine a benchmark ran on, in one line: processor, cores, kernel,
and how it runs 32-bit code (under qemu-user, 32-bit figures say nothing
of speed)."""
import os
import platform


def machine():
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    qemu = "/proc/sys/fs/binfmt_misc/qemu-i386"
    under_qemu = os.path.exists(qemu) and open(qemu).readline().strip() == "enabled"
    thirty_two = ("32-bit code under qemu-user (its figures are not speed)" if under_qemu
                  else "32-bit code native")
    return f"{model}, {os.cpu_count()} cores, Linux {platform.release()}, {thirty_two}"
