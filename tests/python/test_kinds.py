"""tessaro of every binary kind, each in its bridge, gives exactly what its
formula gives in numpy, for every level, with the same record."""
import numpy as np
import pytest

import ostrel
from conftest import TESSARO, built_kinds, centre_formula, noise


@pytest.mark.parametrize("kind", built_kinds())
def test_tessaro_follows_its_formula_bit_for_bit(kind):
    audio = noise(30000)
    with ostrel.load(TESSARO[kind]) as plugin:
        assert (plugin.info.kind, plugin.info.identifier, plugin.info.inputs,
                plugin.info.outputs) == (kind, "ZQUR", 2, 2)
        for setting in ("-inf", "-6dB", 0.25, 1.0):
            level = plugin.set_parameter("common", setting).value
            out = plugin.process(audio, 44100)
            want = centre_formula(audio, level)
            assert np.array_equal(out[0], want) and np.array_equal(out[1], want), setting
