"""MIDI files the Python tests give the renderer."""

# One note, middle C at velocity 127, from 0.25 s to 0.75 s at the default
# tempo (480 ticks a quarter: a tick is 1/960 s), then the track's end at
# 1 s.
ONE_NOTE = (b"MThd\0\0\0\x06\0\0\0\x01\x01\xe0" b"MTrk\0\0\0\x0f"
            b"\x81\x70\x90\x3c\x7f" b"\x83\x60\x80\x3c\0" b"\x81\x70\xff\x2f\0")
