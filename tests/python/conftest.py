"""What the module's tests share: where the builds are (OSTREL_BUILD_ROOT,
the folder of scripts/test.sh's presets), the test plug-ins of the native
build, tessaro of every binary kind that is built (each in its bridge), and
the formula tessaro computes, in numpy."""
import os
import sys

import numpy as np
import pytest

BUILD = os.environ["OSTREL_BUILD_ROOT"]
PLUGINS = os.path.join(BUILD, "native", "tests", "plugins")
# kind: (preset, tessaro's file)
KINDS = {
    "Linux x86_64": ("native", "tessaro-linux-x86_64.so"),
    "Linux i686": ("linux32", "tessaro-linux-i686.so"),
    "32-bit Windows": ("win32", "tessaro.dll"),
    "64-bit Windows": ("win64", "tessaro-win64.dll"),
}
TESSARO = {kind: os.path.join(BUILD, preset, "effect", name)
           for kind, (preset, name) in KINDS.items()}
# The bridges of every kind that is built, for the module to find; and a
# wine prefix of the tests' own.
os.environ["OSTREL_BRIDGES"] = ":".join(os.path.join(BUILD, preset, "tools", "bridge")
                                        for preset, _ in KINDS.values())
os.environ["OSTREL_WINEPREFIX"] = os.path.join(BUILD, "native", "tests", "wine-python")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # midi_files


def plugin_path(name):
    return os.path.join(PLUGINS, name + ".so")


def built_kinds():
    """Each kind as a test parameter, skipped where its build is missing."""
    return [pytest.param(kind, marks=pytest.mark.skipif(not os.path.exists(path),
                                                        reason=f"{path} is not built"))
            for kind, path in TESSARO.items()]


def centre_formula(audio, level):
    """tessaro's output, as its kernels compute it: in double from the
    float samples, times 1 / (1 + g), rounded once."""
    left, right = np.asarray(audio, dtype=np.float32).astype(np.float64)
    g = np.float64(np.float32(level))
    return (((left - right) + (left + left) * g) * (1.0 / (1.0 + g))).astype(np.float32)


def noise(frames, channels=2, seed=1):
    return (np.random.default_rng(seed).standard_normal((channels, frames)) * 0.25).astype(
        np.float32)


@pytest.fixture
def tessaro():
    import ostrel
    with ostrel.load(TESSARO["Linux x86_64"]) as plugin:
        yield plugin
