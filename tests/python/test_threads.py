"""Threads and signals: the GIL is released while a plug-in works, so that
plug-ins in other threads work meanwhile; one object used from two threads
at once is an error; Ctrl-C stops a call and leaves the object usable, or
closed and saying so."""
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import ostrel
from conftest import TESSARO, centre_formula, noise, plugin_path

# At 0.9 times the audio's real time: two seconds of it take 1.8 s.
SLOW = plugin_path("faulty_keeps_up")


def test_plugins_in_other_threads_work_while_one_does():
    audio = noise(44100 * 2)
    results = {}
    with ostrel.load(SLOW) as slow, ostrel.load(TESSARO["Linux x86_64"]) as tessaro:
        worker = threading.Thread(target=lambda: results.update(slow=slow.process(audio, 44100)))
        worker.start()
        results["tessaro"] = tessaro.process(audio, 44100)
        assert worker.is_alive(), "the slow plug-in's call held the interpreter"
        worker.join()
    assert np.array_equal(results["slow"], audio)
    assert np.array_equal(results["tessaro"][1], centre_formula(audio, 1.0))


def test_one_object_from_two_threads_at_once_is_an_error():
    with ostrel.load(SLOW) as slow:
        started = threading.Event()

        def busy():
            started.set()
            slow.process(np.zeros((2, 44100), np.float32), 44100)

        worker = threading.Thread(target=busy)
        worker.start()
        started.wait()
        threading.Event().wait(0.3)
        with pytest.raises(RuntimeError, match=r"in use by another thread"):
            slow.process(np.zeros((2, 16), np.float32), 44100)
        worker.join()
        assert not slow.closed


# A process that sends itself SIGINT a second into a call, as Ctrl-C does.
INTERRUPTED = """
import os, signal, sys, threading
import numpy as np
import ostrel
plugin = ostrel.load(sys.argv[1], timeout=0)
rate = int(sys.argv[2])
threading.Timer(1.0, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
try:
    plugin.process(np.zeros((2, rate * 30), np.float32), rate)
except KeyboardInterrupt as interrupt:
    print("interrupted;", "closed" if plugin.closed else "usable", getattr(interrupt, "__notes__", ""))
if not plugin.closed:
    print(plugin.process(np.ones((2, 100), np.float32), rate).shape)
"""


@pytest.mark.parametrize("plugin, rate, said", [
    # Chunks of a few milliseconds: it stops at the next one.
    (SLOW, 768000, "interrupted; usable \n(2, 100)\n"),
    # No answer within a second of it: ended.
    (plugin_path("faulty_hangs_processing"), 44100,
     "interrupted; closed ['ostrel: the plug-in did not finish within a second of it, and was "
     "ended; the object is closed']\n"),
])
def test_ctrl_c_stops_a_call(plugin, rate, said):
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, plugin, str(rate)],
                          capture_output=True, text=True, timeout=60, env=os.environ)
    assert (done.stdout, done.returncode) == (said, 0), done.stderr


# A plug-in loaded in a thread that has ended since, used from another.
LOADED_IN_A_THREAD = """
import sys, threading
import numpy as np
import ostrel
loaded = {}
worker = threading.Thread(target=lambda: loaded.update(plugin=ostrel.load(sys.argv[1])))
worker.start()
worker.join()
print(loaded["plugin"].process(np.ones((2, 8), np.float32), 44100)[0, 0])
"""


@pytest.mark.parametrize("namespaces", ["on", "off"])
def test_a_plugin_outlives_the_thread_that_loaded_it(namespaces):
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", LOADED_IN_A_THREAD,
                           TESSARO["Linux x86_64"]], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, OSTREL_NAMESPACES=namespaces))
    assert (done.stdout, done.returncode) == ("1.0\n", 0), done.stderr
