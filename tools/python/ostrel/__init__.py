"""Audio plug-ins from Python, each in a sandboxed process of its own.

ostrel loads plug-ins of the interface tessaro speaks, Linux ones of both
word sizes and Windows ones under wine, runs numpy arrays through them as
ostrel-render runs files, and renders files as ostrel-render does::

    import ostrel
    with ostrel.load("/usr/lib/lxvst/tessaro.so") as plugin:
        plugin.parameters["common"] = "-inf"
        karaoke = plugin.process(song, 44100)

A plug-in that crashes, calls exit or hangs ends its own process, never the
interpreter: the call raises PluginCrashed or PluginHung with the
renderer's message, and the object is closed. What is not as asked (a value
the plug-in did not take, a latency that is no latency) is a RenderWarning.
"""
import collections.abc
import dataclasses
import os
import warnings

import numpy as np

from . import _ostrel
from ._ostrel import Error, PluginCrashed, PluginError, PluginHung, PluginRefused, __version__

# The bridges are beside the module (a build, or pip's install), or in
# lib/ostrel of the prefix it is installed in (lib/python3/dist-packages/ostrel).
_here = os.path.dirname(os.path.abspath(__file__))
_ostrel.look_for_bridges_in([_here, os.path.normpath(os.path.join(_here, "..", "..", "..", "ostrel"))])

__all__ = ["load", "render", "Plugin", "Info", "Parameter", "Parameters", "Error", "PluginError",
           "PluginCrashed", "PluginHung", "PluginRefused", "RenderWarning"]


class RenderWarning(UserWarning):
    """The result is not quite what was asked; the message says how."""


@dataclasses.dataclass(frozen=True)
class Info:
    """What a plug-in says of itself."""
    path: str
    kind: str  # its binary kind: "Linux x86_64", "Linux i686", "32-bit Windows", "64-bit Windows"
    entry: str  # the entry its library was created through
    identifier: str  # its four-character identifier
    unique_id: int  # the same as a number
    version: int
    revision: int  # the interface revision it answers to (0 for 1.x)
    inputs: int
    outputs: int
    flags: tuple  # the record's flags by name
    latency: object  # frames, as it reported after it last processed; None: it cannot process
    programs: int
    parameters: int
    instrument: bool  # it sounds from the notes it is sent


@dataclasses.dataclass(frozen=True)
class Parameter:
    """A parameter as the plug-in showed it when it was read."""
    index: int
    name: str
    value: float  # its own value, from 0 to 1
    display: str  # the text it shows
    label: str  # the unit it shows it in


def _key(key):
    """A parameter's name, or its index in digits."""
    if isinstance(key, bool) or not isinstance(key, (int, str)):
        raise TypeError(f"a parameter is named by its name or its index, not {key!r}")
    if isinstance(key, int):
        if key < 0:
            raise IndexError(f"parameter index {key}: indices start at 0")
        return str(key)
    return key


def _value(value):
    """A value in the renderer's words: a number is the parameter's own
    value, written so that it reads back as the same 32-bit float; a text
    is a value as the plug-in shows it."""
    if isinstance(value, str):
        return value
    if isinstance(value, bool) or not isinstance(value, (int, float, np.number)):
        raise TypeError(f"a parameter's value is a number from 0 to 1, or a text as the plug-in "
                        f"shows it ('-6dB', 'on'), not {value!r}")
    return "%.9g" % float(np.float32(value))


class Parameters(collections.abc.Sequence):
    """A plug-in's parameters, read from it as they are looked at: by index
    or by name (``plugin.parameters["common"]``), and set the same way,
    to a number (its own value, 0 to 1) or a text as it shows it."""

    def __init__(self, plugin):
        self._plugin = plugin

    def __len__(self):
        return self._plugin.info.parameters

    def __getitem__(self, key):
        if isinstance(key, slice):
            return list(self)[key]
        return Parameter(*self._plugin._native.parameter(_key(key)))

    def __setitem__(self, key, value):
        self._plugin.set_parameter(key, value)

    def __iter__(self):
        return iter([Parameter(*p) for p in self._plugin._native.parameters()])

    def __repr__(self):
        return "Parameters(%r)" % list(self)


def _warn_missing_protection():
    """What the sandboxes lack on this machine, said once as a warning."""
    missing = _ostrel.sandbox_notice()
    if missing:
        warnings.warn(missing, RenderWarning, stacklevel=4)


def _warn(messages, level=3):
    for message in messages:
        warnings.warn(message, RenderWarning, stacklevel=level)


def _planes(audio):
    """The audio as float32 planes (channels x frames) and its layout: 1-D
    is mono; of a 2-D array, the shorter side is the channels (a square
    one is channels x frames)."""
    if audio is None:
        return None, "none"
    samples = np.asarray(audio)
    if not np.issubdtype(samples.dtype, np.floating):
        raise TypeError(f"audio must be floating-point samples (full scale is 1.0), not "
                        f"{samples.dtype}")
    if samples.ndim == 1:
        return np.ascontiguousarray(samples[np.newaxis, :], dtype=np.float32), "mono"
    if samples.ndim != 2:
        raise ValueError(f"audio must be 1-D (mono) or 2-D (channels x frames, or frames x "
                         f"channels), not {samples.ndim}-D")
    if samples.shape[0] <= samples.shape[1]:
        return np.ascontiguousarray(samples, dtype=np.float32), "channels first"
    return np.ascontiguousarray(samples.T, dtype=np.float32), "channels last"


def _shaped(out, layout):
    """The output in the layout the audio came in."""
    if layout == "mono" and out.shape[0] == 1:
        return out[0]
    if layout == "channels last":
        return np.ascontiguousarray(out.T)
    return out


def _events(midi):
    """midi as a Standard MIDI File's path, or as (seconds, message) pairs."""
    if midi is None:
        return "", []
    if isinstance(midi, (str, os.PathLike)):
        path = os.fspath(midi)
        if not os.path.exists(path):
            raise FileNotFoundError(f"{path}: no such file")
        return path, []
    try:
        return "", [(float(seconds), bytes(message)) for seconds, message in midi]
    except (TypeError, ValueError):
        raise TypeError("midi is a Standard MIDI File's path, or (seconds, message) pairs, each "
                        "message its bytes (b'\\x90\\x3c\\x64', or [0x90, 60, 100])") from None


def _whole(name, value, low, high):
    if isinstance(value, bool) or not float(value).is_integer() or not low <= value <= high:
        raise ValueError(f"{name} must be a whole number from {low} to {high}, not {value!r}")
    return int(value)


class Plugin:
    """A plug-in in a sandboxed process of its own (ostrel.load)."""

    def __init__(self, path, timeout=60):
        path = os.fspath(path)
        if not os.path.exists(path):
            raise FileNotFoundError(f"{path}: no such file")
        self.path = path
        self._native = _ostrel.Plugin(path, _whole("timeout", timeout, 0, 86400))
        _warn_missing_protection()

    def __repr__(self):
        state = "closed" if self.closed else self.info.identifier
        return f"<ostrel.Plugin {self.path!r} ({state})>"

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    @property
    def info(self):
        """What the plug-in says of itself (an Info)."""
        return Info(**self._native.facts())

    @property
    def parameters(self):
        """The parameters (a Parameters), read as they are looked at."""
        return Parameters(self)

    def set_parameter(self, key, value):
        """Sets a parameter, named by its name or index, in every instance:
        a number is its own value (0 to 1); a text is a value as it shows
        it, a number with its unit ("-6dB", "440Hz", "-inf") or its exact
        text ("on"). Answers the Parameter as the plug-in then shows it.
        ValueError for a value it does not show."""
        key = _key(key)
        _warn(self._native.set(key, _value(value)))
        return Parameter(*self._native.parameter(key))

    @property
    def programs(self):
        """The programs' names, by index."""
        return tuple(self._native.program_names())

    @property
    def program(self):
        """The current program's index; set it by index or by name."""
        return self._native.program()

    @program.setter
    def program(self, which):
        if isinstance(which, bool) or not isinstance(which, (int, str)):
            raise TypeError(f"a program is named by its index or its name, not {which!r}")
        if isinstance(which, int) and which < 0:
            raise IndexError(f"program {which}: programs start at 0")
        _warn(self._native.select_program(str(which)), level=2)

    def process(self, audio, sample_rate, block_size=512, tail=0.0, compensate_latency=True,
                midi=None, reset=True, channels=None):
        """Runs audio through the plug-in as ostrel-render runs a file, and
        answers a new float32 array in the layout it came in.

        audio: 1-D (mono), or 2-D, channels x frames or frames x channels
          (the shorter side is the channels; a square array is channels x
          frames); None with midi: no audio in.
        tail: seconds rendered past the audio's end (0: the output is as
          long as the audio); None: as long as the plug-in says, or until
          it stays quiet for two seconds (at most a minute).
        compensate_latency: the frames the plug-in reports as its latency
          are taken off the start and rendered past the end.
        midi: a Standard MIDI File's path, or (seconds, message) pairs, sent
          to a plug-in that takes MIDI events.
        reset: the plug-in starts from a reset (suspended and resumed, its
          parameters kept); False goes on where the last call left it.
        channels: output channels, the plug-in's first N; None: as many as
          the audio has where the plug-in gives that many, else all.
        """
        planes, layout = _planes(audio)
        if planes is None and midi is None:
            raise ValueError("audio is None: give audio, or midi for an instrument to play")
        rate = _whole("sample_rate", sample_rate, _ostrel.LOWEST_RATE, _ostrel.HIGHEST_RATE)
        block = _whole("block_size", block_size, 1, _ostrel.MOST_BLOCK_SIZE)
        if tail is not None and not 0 <= tail <= _ostrel.MOST_TAIL_SECONDS:
            raise ValueError(f"tail must be seconds from 0 to {_ostrel.MOST_TAIL_SECONDS}, or "
                             f"None (as long as it sounds), not {tail!r}")
        if channels is not None:
            channels = _whole("channels", channels, 1, 1024)
        midi_file, events = _events(midi)
        out, said = self._native.process(planes, rate, block,
                                         None if tail is None else float(tail),
                                         bool(compensate_latency), channels, bool(reset),
                                         midi_file, events)
        _warn(said)
        return _shaped(out, layout)

    def close(self):
        """Ends the plug-in's life as hosts do (effClose, the library
        unloaded) and its process. Raises what it did wrong on the way."""
        _warn(self._native.close())

    @property
    def closed(self):
        """Whether the plug-in's process has ended (close, or a fault)."""
        return self._native.closed


def load(path, timeout=60):
    """The plug-in at path, of any binary kind, in a sandboxed process of
    its own. Each step it takes (opening, a chunk of audio processed,
    closing) may take timeout seconds before it counts as hung (0: no
    limit)."""
    return Plugin(path, timeout)


# The renderer's options, as render() takes them: --block-size is
# block_size; --param is params, a dict of parameters and their values.
_RENDER_OPTIONS = {name.replace("-", "_"): takes for name, takes in _ostrel.render_options()}
# What a render of one file through render() has no use for.
_NOT_FOR_RENDER = {"output_dir", "jobs", "list", "list_types", "quiet", "param"}


def _render_words(options):
    words = []
    for name, value in options.items():
        if name == "params":
            for key, setting in dict(value).items():
                words += ["--param", f"{_key(key)}={_value(setting)}"]
            continue
        if name not in _RENDER_OPTIONS or name in _NOT_FOR_RENDER:
            raise TypeError(f"render() got an unexpected keyword argument '{name}'")
        option = "--" + name.replace("_", "-")
        if not _RENDER_OPTIONS[name]:
            if not isinstance(value, bool):
                raise TypeError(f"{name} is True or False, not {value!r}")
            words += [option] if value else []
        elif value is not None:
            words += [option, value if isinstance(value, str) else str(value)]
    return words


def render(plugin, input_file, output_file, **options):
    """Renders a file through a plug-in as ostrel-render does, with its
    code and its messages, and answers its last line ("wrote ...").

    plugin: a plug-in's path, or a Plugin, whose program and parameters
    the render starts from (it runs in a process of its own). options are
    the renderer's, named with _ for - (block_size=256, tail=2.5,
    no_latency_compensation=True), and params={"common": "-inf"} for its
    --param. OUTPUT is replaced only when all went well.
    """
    if "load_state" in options and isinstance(plugin, Plugin):
        raise ValueError("load_state gives the plug-in a state, and a Plugin object gives its own; "
                         "give one of them")
    path = plugin.path if isinstance(plugin, Plugin) else os.fspath(plugin)
    for file in (path, os.fspath(input_file)):
        if not os.path.exists(file):
            raise FileNotFoundError(f"{file}: no such file")
    words = _render_words(options) + ["--", path, os.fspath(input_file), os.fspath(output_file)]
    native = plugin._native if isinstance(plugin, Plugin) else None
    written, said, notes = _ostrel.render(native, words)
    _warn_missing_protection()
    _warn(said, level=2)
    _warn(["note: " + note for note in notes], level=2)
    return written
