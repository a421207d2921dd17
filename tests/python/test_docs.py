"""The examples of docs/python.md run as they are, and do what they say."""
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import TESSARO

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def examples():
    with open(DOCS, encoding="utf-8") as page:
        text = page.read()
    return re.findall(r"```python\n(.*?)```", text.partition("## Examples")[2], re.S)


@pytest.fixture
def folder(tmp_path):
    """What the examples expect beside them."""
    for name, kind in (("tessaro.so", "Linux x86_64"), ("tessaro.dll", "32-bit Windows")):
        os.symlink(TESSARO[kind], tmp_path / name)
    (tmp_path / "songs").mkdir()
    for name, seconds in (("a.wav", "1"), ("b.wav", "2")):
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", os.fspath(tmp_path / "songs" / name),
                        "synth", seconds, "pinknoise", "remix", "1", "1v0.5"], check=True)
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "16",
                    os.fspath(tmp_path / "song.wav"), "synth", "1", "sine", "440", "sine", "660"],
                   check=True)
    return tmp_path


def run(code, folder):
    done = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True,
                          text=True, timeout=600, env=os.environ)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_there_are_three_examples():
    assert len(examples()) == 3


def test_karaoke_of_a_folder(folder):
    said = run(examples()[0], folder)
    assert sorted(os.listdir(folder / "karaoke")) == ["a.wav", "b.wav"]
    assert said.count("wrote karaoke/") == 2


def test_a_data_set_of_a_thousand_renders(folder):
    run(examples()[1], folder)
    data = np.load(folder / "dataset.npz")
    assert data["audio"].shape == (1000, 1, 4000) and data["common"].shape == (1000,)
    # Each render is the clip through tessaro at its value.
    left, right = data["clip"].astype(np.float64)
    g = np.float64(data["common"][7])
    want = (((left - right) + (left + left) * g) / (1.0 + g)).astype(np.float32)
    assert np.allclose(data["audio"][7, 0], want, rtol=1e-6, atol=1e-7)


@pytest.mark.skipif(not os.path.exists(TESSARO["32-bit Windows"]), reason="no Windows build")
def test_the_same_file_through_two_plugins(folder):
    assert run(examples()[2], folder).startswith("0 of 88200 samples differ")
