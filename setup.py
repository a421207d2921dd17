"""pip install . for the Python module ostrel.

The project's own CMake build makes the module and the bridge for Linux
x86_64 plug-ins, which goes into the package beside the module. Nothing is
downloaded: `pip install --no-build-isolation .` builds with the setuptools
and wheel installed (Debian's python3-setuptools and python3-wheel), CMake,
ninja, g++, pybind11-dev and the libraries scripts/setup.sh installs.
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
BRIDGE = "ostrel-bridge-x86_64"


def version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(Ostrel VERSION ([\d.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    """The module and its bridge from the CMake build, for the Python that
    runs pip."""

    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        subprocess.run(["cmake", "-S", HERE, "-B", build, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DOSTREL_TESTS=OFF", "-DOSTREL_BENCH=OFF",
                        "-DOSTREL_PYTHON=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", build, "--target", "_ostrel"], check=True)
        built = os.path.join(build, "tools", "python", "ostrel")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, os.path.basename(target)), target)
        shutil.copy2(os.path.realpath(os.path.join(built, BRIDGE)),
                     os.path.join(os.path.dirname(target), BRIDGE))


setup(
    name="ostrel",
    version=version(),
    description="Audio plug-ins from Python, each in a sandboxed process of its own",
    license="MIT",
    packages=["ostrel"],
    package_dir={"ostrel": "tools/python/ostrel"},
    ext_modules=[Extension("ostrel._ostrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    zip_safe=False,
)
