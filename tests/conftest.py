"""Shared fixtures: every algebra build, by name, and build facts."""
import importlib
import os
import sys

import pytest

# A developer build tree (scripts/dev-build.sh) may stand in for the installed modules.
if os.environ.get("VORN_BUILD_DIR"):
    sys.path.insert(0, os.path.abspath(os.environ["VORN_BUILD_DIR"]))

# (module name, N, S, integer build)
BUILDS = [
    ("vorn_dim10_sig0_int64", 10, 0, True),
    ("vorn_dim3_sig0_int64", 3, 0, True),
    ("vorn_dim6_sig0_float64", 6, 0, False),
    ("vorn_dim3_sig0_float64", 3, 0, False),
    ("vorn_dim5_sig16_float64", 5, 16, False),
    ("vorn_dim4_sig8_float64", 4, 8, False),
    ("vorn_dim4_sig0_float64", 4, 0, False),
    ("vorn_dim2_sig0_float64", 2, 0, False),
]
BUILD_NAMES = [b[0] for b in BUILDS]
INT_BUILDS = [b[0] for b in BUILDS if b[3]]
FLOAT_BUILDS = [b[0] for b in BUILDS if not b[3]]


class Build:
    """One algebra module with its (N, S) and coefficient kind."""

    def __init__(self, name, n, s, is_int):
        self.name, self.n, self.s, self.is_int = name, n, s, is_int
        self.mod = importlib.import_module(name)
        self.count = 1 << n

    def mv(self, coeffs):
        """A DynMV from a {blade id: coefficient} dict."""
        x = self.mod.DynMV()
        x.from_dict(coeffs)
        return x

    def __repr__(self):
        return self.name


def _build(name):
    for b in BUILDS:
        if b[0] == name:
            return Build(*b)
    raise KeyError(name)


@pytest.fixture(params=BUILD_NAMES)
def build(request):
    return _build(request.param)


@pytest.fixture(params=FLOAT_BUILDS)
def float_build(request):
    return _build(request.param)


@pytest.fixture(params=INT_BUILDS)
def int_build(request):
    return _build(request.param)


@pytest.fixture
def get_build():
    return _build


@pytest.fixture
def dim5():
    """The N = 5, S = 16 float build, for tests worked out by hand in one algebra."""
    return _build("vorn_dim5_sig16_float64")
