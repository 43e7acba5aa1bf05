"""from_matrix_batch on arrays large enough to be read without the interpreter
lock: the call copies the rows it reads first, and only those, so its values
are the array's whatever its layout, and its memory is that of its result
whatever the size of the array's rows it never reads."""

import os
import subprocess
import sys

import numpy as np
import pytest

# 48 ids, repeats included, over 600 columns: 28800 cells, a long call.
COLS = 600


def _layouts(values):
    """name -> the values in that layout."""
    return {
        "C": np.ascontiguousarray(values),
        "F": np.asfortranarray(values),
        # Every column the same: a column stride of 0.
        "broadcast": np.broadcast_to(values[:, :1], values.shape),
        # Negative strides both ways, and columns 3 elements apart.
        "reversed": np.ascontiguousarray(values[::-1, ::-1])[::-1, ::-1],
        "every third column": np.repeat(values, 3, axis=1)[:, ::3],
    }


def _expected(arr, ids):
    """Row r of column c is the coefficient of the r-th smallest distinct id;
    exact zeros are not stored. Rows past the distinct ids are not read."""
    distinct = sorted(set(ids))
    return [{i: arr[r, c].item() for r, i in enumerate(distinct) if arr[r, c] != 0} for c in range(arr.shape[1])]


@pytest.mark.parametrize("layout", ["C", "F", "broadcast", "reversed", "every third column"])
def test_values_from_every_layout(build, layout):
    rng = np.random.default_rng(33)
    # At most 24 distinct ids in 48: rows at the bottom that are not read.
    pool = rng.choice(build.count, min(build.count, 24), replace=False)
    ids = [int(i) for i in rng.choice(pool, 48)]
    # Small values, a third of them 0, of the build's coefficient type.
    values = rng.integers(-3, 7, (len(ids), COLS)).astype(np.int64 if build.is_int else np.float64)
    values[rng.random(values.shape) < 0.33] = 0
    arr = _layouts(values)[layout]
    got = [x.to_dict() for x in build.mod.from_matrix_batch(arr, ids)]
    assert got == _expected(arr, ids)


# The array's rows are 20000 columns of float64, 160 kB each, and the call
# reads one of them (a single id, repeated): a copy of all 1024 rows would be
# 164 MB. The result, 20000 multivectors of one blade, takes a few MB.
PEAK = """
import resource, sys
import numpy as np, {module} as g
rows, cols = 1024, 20000
arr = {array}
ids = [5] * rows
g.from_matrix_batch(arr[:, :10], ids)
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
mvs = g.from_matrix_batch(arr, ids)
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
assert len(mvs) == cols and mvs[-1].to_dict() == {{5: 1.0}}
print((after - before) * 1024)
"""


@pytest.mark.parametrize("array", [
    # 512 bytes of the caller's, broadcast.
    "np.broadcast_to(np.arange(1.0, rows + 1.0)[:, None], (rows, cols))",
    # The caller's own 164 MB, rows adjacent, then columns adjacent.
    "np.ones((rows, cols))",
    "np.ones((rows, cols), order='F')",
])
def test_peak_memory_holds_only_the_rows_read(get_build, array):
    module = get_build(6, 0, "float64").name
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", PEAK.format(module=module, array=array)], capture_output=True,
                         text=True, env=env, timeout=600)
    assert out.returncode == 0, out.stderr
    full_copy = 1024 * 20000 * 8
    assert int(out.stdout) < full_copy // 4
