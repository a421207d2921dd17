"""Audio through a plug-in as the renderer renders a file: the layout
given back is the one taken, its latency taken off, the tail asked for,
notes played at their frames, one instance per channel for a plug-in of
one input, and a call that starts from a reset plug-in unless it is told
to go on."""
import os

import numpy as np
import pytest

import ostrel
from conftest import centre_formula, noise, plugin_path
from midi_files import ONE_NOTE

N = 1000
STEREO = noise(N)
MONO = STEREO[0]
# tessaro at common 1: both outputs (3L - R) / 2, and a mono input, which
# feeds both inputs, unchanged.
OUT = centre_formula(STEREO, 1.0)


def both(plane):
    return np.vstack([plane, plane])


# audio in, what process is asked besides, the output.
SHAPES = [
    (STEREO, {}, both(OUT)),
    (STEREO.T, {}, both(OUT).T),
    (STEREO.astype(np.float64), {}, both(OUT)),
    (MONO, {}, MONO),
    (STEREO[:1], {}, STEREO[:1]),
    (STEREO[:1].T, {}, STEREO[:1].T),
    (STEREO[:, :2], {}, both(OUT[:2])),  # square: channels x frames
    (STEREO, {"channels": 1}, OUT[np.newaxis]),
    (MONO, {"channels": 2}, both(MONO)),
    (STEREO, {"tail": 0.5}, np.pad(both(OUT), ((0, 0), (0, 22050)))),
]


@pytest.mark.parametrize("audio, how, expected", SHAPES,
                         ids=[f"{a.shape}{h or ''}" for a, h, _ in SHAPES])
def test_the_layout_given_back_is_the_one_taken(tessaro, audio, how, expected):
    out = tessaro.process(audio, 44100, **how)
    assert out.dtype == np.float32
    assert out.shape == expected.shape
    assert np.array_equal(out, expected)


@pytest.mark.parametrize("audio, error, message", [
    (np.zeros((3, N), np.float32), ValueError, r"the audio has 3 channels, but .* takes 2 inputs"),
    (np.zeros((2, 2, N), np.float32), ValueError, r"not 3-D"),
    (np.zeros((2, N), np.int16), TypeError, r"floating-point samples"),
    (None, ValueError, r"give audio, or midi"),
])
def test_audio_that_cannot_go_in(tessaro, audio, error, message):
    with pytest.raises(error, match=message):
        tessaro.process(audio, 44100)


@pytest.mark.parametrize("how, message", [
    ({"sample_rate": 44100.5}, r"sample_rate must be a whole number from 1000 to 768000"),
    ({"block_size": 0}, r"block_size must be a whole number from 1 to 65536"),
    ({"tail": -1}, r"tail must be seconds from 0 to 3600"),
    ({"channels": 3}, r"channels=3: .* gives 2 output channels here"),
])
def test_arguments_out_of_range(tessaro, how, message):
    args = {"sample_rate": 44100, **how}
    with pytest.raises(ValueError, match=message):
        tessaro.process(STEREO, **args)


def test_one_instance_per_channel_for_a_plugin_of_one_input():
    audio = noise(N, channels=3)
    with ostrel.load(plugin_path("mono_gain")) as plugin:
        plugin.parameters["gain"] = 0.5
        for channels in (3, 2, 3):  # made afresh, the setting kept
            out = plugin.process(audio[:channels], 44100)
            assert np.array_equal(out, audio[:channels] * np.float32(0.5))


def test_latency_is_taken_off_unless_kept():
    impulse = np.zeros((2, N), np.float32)
    impulse[:, 10] = 1.0
    with ostrel.load(plugin_path("latent_delay")) as plugin:
        assert plugin.info.latency == 100
        assert np.argmax(plugin.process(impulse, 44100)[0]) == 10
        kept = plugin.process(impulse, 44100, compensate_latency=False)
        assert (kept.shape, np.argmax(kept[0])) == ((2, N), 110)


def test_each_call_starts_from_a_reset_plugin_unless_told_to_go_on():
    impulse = np.zeros((2, 1500), np.float32)
    impulse[:, 0] = 1.0
    silence = np.zeros((2, 1500), np.float32)
    with ostrel.load(plugin_path("echo")) as plugin:  # an echo 1000 frames on, at half
        plugin.process(impulse, 44100)
        assert not plugin.process(silence, 44100).any()
        plugin.process(impulse, 44100)
        went_on = plugin.process(silence, 44100, reset=False)
        assert went_on[0, 500] == 0.25
        # A long signal in chunks is the signal whole.
        whole = plugin.process(np.hstack([impulse, silence]), 44100)
        parts = [plugin.process(impulse, 44100)] + [
            plugin.process(silence[:, k:k + 500], 44100, reset=False) for k in range(0, 1500, 500)]
        assert np.array_equal(np.hstack(parts), whole)
        # The tail as long as it sounds: to the last echo above -120 dBFS,
        # the 19th (0.5 ** 19).
        assert plugin.process(impulse, 44100, tail=None).shape[1] == 19001


def test_notes_from_a_list_or_a_file(tmp_path):
    midi = tmp_path / "one-note.mid"
    midi.write_bytes(ONE_NOTE)
    with ostrel.load(plugin_path("instrument")) as plugin:
        plugin.parameters["level"] = 0.5
        played = plugin.process(None, 48000, midi=[(0.25, [0x90, 60, 127]), (0.75, b"\x80\x3c\0")])
        assert played.shape == (2, 36001)
        assert set(np.flatnonzero(played[0])) == set(range(12000, 36000))
        assert np.all(played[:, 12000:36000] == 0.5)
        from_file = plugin.process(None, 48000, midi=os.fspath(midi))
        assert np.array_equal(from_file[:, :36001], played)
        with pytest.raises(ValueError, match=r"MIDI event 0 is no channel message"):
            plugin.process(None, 48000, midi=[(0.0, [0xF0, 1, 2])])
    with ostrel.load(plugin_path("instrument")) as plugin, \
            pytest.warns(ostrel.RenderWarning, match=r"an instrument .*without MIDI events"):
        plugin.process(np.zeros((2, 100), np.float32), 48000)
