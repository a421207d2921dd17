"""ostrel.render is ostrel-render: the same file, bit for bit, the same
options (named with _ for -), the same messages; a Plugin gives the render
its program and parameters."""
import os
import subprocess

import pytest

import ostrel
from conftest import BUILD, TESSARO, plugin_path

RENDER = os.path.join(BUILD, "native", "tools", "render", "ostrel-render")
SONG = None


@pytest.fixture
def song(tmp_path):
    path = tmp_path / "song.wav"
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "2", "-b", "24", os.fspath(path), "synth",
                    "1", "pinknoise", "remix", "1", "1v0.5"], check=True)
    return os.fspath(path)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def test_the_same_file_as_the_command_line(song, tmp_path):
    by_cli = os.fspath(tmp_path / "cli.flac")
    by_module = os.fspath(tmp_path / "module.flac")
    subprocess.run([RENDER, "-q", "--param", "common=-inf", "--block-size", "64", "--tail", "0.25",
                    TESSARO["Linux x86_64"], song, by_cli], check=True)
    written = ostrel.render(TESSARO["Linux x86_64"], song, by_module, params={"common": "-inf"},
                            block_size=64, tail=0.25)
    assert written.startswith(f"wrote {by_module}: 55125 frames, 2 channels at 44100 Hz")
    assert read(by_module) == read(by_cli)
    # A Plugin's settings, in a process of its own.
    with ostrel.load(TESSARO["Linux x86_64"]) as plugin:
        plugin.parameters["common"] = "-inf"
        ostrel.render(plugin, song, by_module, block_size=64, tail=0.25)
        assert read(by_module) == read(by_cli)
        assert plugin.parameters["common"].value == 0.0


@pytest.mark.parametrize("plugin, options, error, message", [
    (TESSARO["Linux x86_64"], {"tail": "long"}, ValueError,
     r"--tail must be a number of seconds from 0 to 3600, not 'long'"),
    (TESSARO["Linux x86_64"], {"params": {"common": "loud"}}, ValueError,
     r"common shows numbers .*'loud' is none of them"),
    (TESSARO["Linux x86_64"], {"shout": True}, TypeError, r"unexpected keyword argument 'shout'"),
    (TESSARO["Linux x86_64"], {"jobs": 2}, TypeError, r"unexpected keyword argument 'jobs'"),
    (plugin_path("faulty_crashes"), {}, ostrel.PluginCrashed,
     r"the plug-in crashed \(segmentation fault\) in processing block 0 .*; nothing was written"),
    ("/nowhere.so", {}, FileNotFoundError, r"/nowhere.so: no such file"),
])
def test_what_fails_says_so_and_leaves_the_output(song, tmp_path, plugin, options, error, message):
    output = tmp_path / "out.wav"
    output.write_bytes(b"as it was")
    with pytest.raises(error, match=message):
        ostrel.render(plugin, song, os.fspath(output), **options)
    assert output.read_bytes() == b"as it was"


def test_warnings_are_warnings(song, tmp_path):
    with pytest.warns(ostrel.RenderWarning, match=r"did not take 0.5"):
        ostrel.render(TESSARO["Linux x86_64"], song, os.fspath(tmp_path / "out.wav"), program=1,
                      params={"common": 0.5})
