"""Parameters and programs, set as the renderer's --param and --program set
them: a number is a parameter's own value; a text is a value as it shows
it, with its unit, or its exact text. What cannot be set is a ValueError
that names the parameter and says what it shows; what the plug-in does not
take is a warning."""
import warnings

import pytest

import ostrel
from conftest import TESSARO, plugin_path

# plug-in, parameter, value given, its value then, its display then.
SETTINGS = [
    ("tessaro", "common", 0.25, 0.25, "-12.0000"),
    ("tessaro", 0, 1, 1.0, "0.000000"),
    ("tessaro", "common", "-6dB", 0.49831870198249817, "-6.00000"),
    ("tessaro", "common", "-6 dB", 0.49831870198249817, "-6.00000"),
    ("tessaro", "common", "-inf", 0.0, "   -\N{DEGREE SIGN}   "),
    ("tessaro", "common", "0.5", 0.5, "-6.00000"),
    ("switches", "switch", "on", 1.0, "on"),
    ("switches", "switch", "OFF", 0.0, "off"),
    ("switches", "shape", "exp wid", 0.5, "Exp Wid"),
    ("switches", 1, "Square", 1.0, "Square"),
]
# plug-in, parameter, value, what the ValueError says.
REFUSED = [
    ("tessaro", "common", 1.5, r"common = 1.5: a number alone is the parameter's own value, "
     r"from 0 to 1; a value as the plug-in shows it is a text with its unit: '1.5dB'"),
    ("tessaro", "common", "loud", r"common shows numbers .*'loud' is none of them"),
    ("tessaro", "common", "6Hz", r"common shows dB; 6Hz is in another unit"),
    ("tessaro", "common", "3dB", r"common shows -inf dB at 0, -6 dB at 0.5 and 0 dB at 1; 3dB is "
     r"beyond that"),
    ("tessaro", "level", 0.5, r"has no parameter named 'level'; its parameters are: common"),
    ("tessaro", 3, 0.5, r"has 1 parameter; there is no parameter 3"),
    ("switches", "switch", "maybe", r"switch shows .*off.*on"),
]
PATHS = {"tessaro": TESSARO["Linux x86_64"], "switches": plugin_path("switches")}


@pytest.mark.parametrize("name, key, value, raw, display", SETTINGS)
def test_a_value_set_by_number_unit_or_text(name, key, value, raw, display):
    with ostrel.load(PATHS[name]) as plugin:
        got = plugin.set_parameter(key, value)
        assert (got.value, got.display) == (pytest.approx(raw, abs=0), display)
        assert plugin.parameters[key] == got


@pytest.mark.parametrize("name, key, value, message", REFUSED)
def test_a_value_that_cannot_be_set(name, key, value, message):
    with ostrel.load(PATHS[name]) as plugin:
        shown = lambda: [(p.name, p.display) for p in plugin.parameters]  # noqa: E731
        before = shown()
        with pytest.raises(ValueError, match=message):
            plugin.parameters[key] = value
        assert shown() == before


@pytest.mark.parametrize("value", [True, None, [0.5]])
def test_a_value_of_no_kind(tessaro, value):
    with pytest.raises(TypeError):
        tessaro.set_parameter("common", value)


def test_programs_by_index_or_name_and_what_the_plugin_does_not_take(tessaro):
    assert tessaro.programs == ("Default", "Default")
    tessaro.program = 1
    assert tessaro.program == 1
    # tessaro changes its level only in program 0.
    with pytest.warns(ostrel.RenderWarning, match=r"common stays at 1.0 .*did not take 0.25"):
        tessaro.set_parameter("common", 0.25)
    tessaro.program = "Default"
    assert tessaro.program == 0
    with pytest.raises(ValueError, match=r"has no program named 'Loud'; its programs are: "
                                         r"Default, Default"):
        tessaro.program = "Loud"
    with pytest.raises(ValueError, match=r"has 2 programs; there is no program 2"):
        tessaro.program = 2
    with pytest.raises(IndexError):
        tessaro.program = -1


def test_info_and_parameters_as_the_plugin_says_them(tessaro):
    info = tessaro.info
    assert (info.entry, info.unique_id, info.revision, info.flags, info.latency, info.programs,
            info.parameters, info.instrument) == ("main", 0x5A515552, 0, ("canReplacing",), 0, 2,
                                                  1, False)
    assert [(p.index, p.name, p.value, p.label) for p in tessaro.parameters] == [
        (0, "common", 1.0, "dB")]
    with ostrel.load(plugin_path("instrument")) as instrument:
        assert instrument.info.instrument and instrument.info.inputs == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        tessaro.set_parameter("common", "-inf")
