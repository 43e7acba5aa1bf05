"""Helpers the benchmark scripts share: the developer build path, multivectors
from dicts, best-of-N timing and the result rows."""
import os
import sys
import timeit


def use_dev_build():
    """Puts a developer build tree (VORN_BUILD_DIR, see scripts/dev-build.sh) ahead of installed modules."""
    if os.environ.get("VORN_BUILD_DIR"):
        sys.path.insert(0, os.path.abspath(os.environ["VORN_BUILD_DIR"]))


def mv(mod, coeffs):
    """A DynMV of module `mod` holding {id: value}."""
    x = mod.DynMV()
    x.from_dict(coeffs)
    return x


def best(fn, number, repeat=7):
    """Seconds per call of fn: the best of `repeat` runs of `number` calls."""
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def row_printer(label_width, time_width, floor_label_width, floor_time_width, digits=2):
    """A function printing one row: label, our time, floor label, floor time (in us) and their ratio."""

    def row(label, ours, floor_label, floor):
        print(f"{label:<{label_width}}{ours * 1e6:>{time_width}.{digits}f}us  "
              f"{floor_label:<{floor_label_width}}{floor * 1e6:>{floor_time_width}.{digits}f}us{ours / floor:>8.2f}")

    return row
