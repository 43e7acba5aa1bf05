"""A daemon thread inside a long call, without the interpreter lock, while the
interpreter shuts down. When the call wants the lock back the interpreter is
finalizing: the thread must never return into Python and never end the
process abnormally, so the process exits with status 0 as it would without
the thread."""

import os
import subprocess
import sys

import pytest

# Each call goes without the lock for a few milliseconds, and the worker makes
# them back to back, so it is inside one when the main thread ends.
CALLS = {
    "solve_mod": (
        "import random, vorn_dim10_sig0_int64 as m\n"
        "rng = random.Random(33)\n"
        "a = m.DynMV(); y = m.DynMV()\n"
        "for i in range(1024): a.set(i, rng.randrange(1, 1000)); y.set(i, rng.randrange(1000))\n"
        "ids = list(range(256))\n"
        "def call(): m.solve_mod(a, y, ids, ids, 1000003)\n"
    ),
    # The path that makes its NumPy result before letting the lock go.
    "product_tensor_gp": (
        "import vorn_dim10_sig0_int64 as m\n"
        "def call(): m.product_tensor_gp(range(512), range(512), range(16))\n"
    ),
    "piz_decode": (
        "import vorn_piz\n"
        "chunk = bytes(2 * 2048 * 256 * 3)\n"
        "def call(): vorn_piz.piz_decode(chunk, 2048, 256, [1, 1, 1])\n"
    ),
}

# Many reference cycles left to the collector make finalization take a while,
# long enough for the worker's call to end within it.
MAIN = """
import gc, threading, time
started = threading.Event()
def work():
    while True:
        call()
        started.set()
gc.disable()
junk = []
for i in range(300000):
    d = {}; d['self'] = d; junk.append(d)
del junk, d
threading.Thread(target=work, daemon=True).start()
started.wait()
time.sleep(0.1)
print("main done", flush=True)
"""


@pytest.mark.parametrize("name", CALLS)
def test_daemon_thread_in_a_long_call_at_shutdown(name):
    # The child finds the same modules as this process (a build tree named by
    # VORN_BUILD_DIR included) and inherits the rest of its environment.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", CALLS[name] + MAIN], capture_output=True, text=True, env=env,
                         timeout=600)
    assert (out.returncode, out.stdout) == (0, "main done\n"), out.stderr
