"""Each faulty test plug-in raises the exception that says what it did,
with the renderer's message, at the step where it did it; the interpreter
lives on, and the plug-in's object is closed and says why."""
import re

import numpy as np
import pytest

import ostrel
from conftest import TESSARO, centre_formula, noise, plugin_path

BLOCK0 = re.escape("in processing block 0 (frames 0 to 511)")
# plug-in, the step it fails at, the exception, the message.
FAULTS = [
    ("faulty_crashes", "process", ostrel.PluginCrashed,
     r"the plug-in crashed \(segmentation fault\) " + BLOCK0),
    ("faulty_aborts_processing", "process", ostrel.PluginCrashed,
     r"the plug-in crashed \(abort\) " + BLOCK0),
    ("faulty_stack_overflow", "process", ostrel.PluginCrashed, r"the plug-in crashed \("),
    ("faulty_exits_processing", "process", ostrel.PluginCrashed,
     r"the plug-in called exit\(0\) " + BLOCK0),
    ("faulty_hangs_processing", "process", ostrel.PluginHung,
     r"the plug-in hung " + BLOCK0 + ": no progress for 1 s"),
    ("faulty_writes_half_a_message", "process", ostrel.PluginCrashed,
     r"the plug-in.s process answered out of turn " + BLOCK0),
    ("faulty_crashes_in_display", "parameters", ostrel.PluginCrashed,
     r"the plug-in crashed \(segmentation fault\) in effGetParamDisplay \(7\)"),
    ("faulty_hangs_in_display", "parameters", ostrel.PluginHung,
     r"the plug-in hung in effGetParamDisplay \(7\): no answer for 1 s"),
    ("faulty_crashes_in_close", "close", ostrel.PluginCrashed,
     r"the plug-in crashed \(segmentation fault\) in effClose \(1\)"),
    ("faulty_hangs_on_unload", "close", ostrel.PluginHung,
     r"the plug-in hung while its library was unloaded: no answer for 1 s"),
    ("faulty_exits_in_main", "load", ostrel.PluginCrashed,
     r"the plug-in called exit\(0\) in its entry, creating the instance"),
    ("faulty_hangs_in_main", "load", ostrel.PluginHung,
     r"the plug-in hung in its entry, creating the instance: no answer for 1 s"),
    ("no_main", "load", ostrel.PluginRefused, r"exports neither .* nor main"),
    ("bad_magic", "load", ostrel.PluginRefused, r"main answered a record with magic 0x00000000"),
    ("faulty_null_dispatcher", "load", ostrel.PluginRefused, r"dispatcher entry is null"),
    ("faulty_huge_counts", "load", ostrel.PluginRefused, r"numPrograms 2147483647 is absurd"),
    ("faulty_no_processing", "load", ostrel.PluginRefused, r"no processing entry"),
]
STEPS = {
    "process": lambda plugin: plugin.process(np.zeros((2, 4096), np.float32), 44100),
    "parameters": lambda plugin: list(plugin.parameters),
    "close": lambda plugin: plugin.close(),
}


@pytest.mark.parametrize("name, step, exception, message", FAULTS,
                         ids=[fault[0] for fault in FAULTS])
def test_a_fault_is_an_exception_and_the_interpreter_lives_on(name, step, exception, message):
    with pytest.raises(exception, match=message) as raised:
        plugin = ostrel.load(plugin_path(name), timeout=1)
        STEPS[step](plugin)
    assert isinstance(raised.value, ostrel.PluginError)
    if step != "load":
        assert plugin.closed
        with pytest.raises(ostrel.Error, match="the plug-in is closed"):
            plugin.process(np.zeros((2, 16), np.float32), 44100)
    # The interpreter and the other plug-ins go on.
    audio = noise(1000)
    with ostrel.load(TESSARO["Linux x86_64"]) as tessaro:
        assert np.array_equal(tessaro.process(audio, 44100)[0], centre_formula(audio, 1.0))


def test_what_the_plugin_gets_wrong_without_failing_is_a_warning():
    with ostrel.load(plugin_path("faulty_nan_output")) as plugin, \
            pytest.warns(ostrel.RenderWarning, match=r"NaN samples .*; returned as they are"):
        assert np.isnan(plugin.process(np.zeros((2, 1000), np.float32), 44100)).any()
    with ostrel.load(plugin_path("faulty_stops_writing")) as plugin, \
            pytest.warns(ostrel.RenderWarning, match=r"left \d+ output samples unwritten"):
        plugin.process(np.ones((2, 44100), np.float32), 44100)


def test_a_file_that_is_not_there():
    with pytest.raises(FileNotFoundError):
        ostrel.load("/nowhere/plugin.so")
