"""Shared fixtures: every algebra build, and each build's N, S and coefficient kind."""
import importlib
import os
import pkgutil
import random
import sys

import pytest

# A developer build tree (scripts/dev-build.sh) may stand in for the installed modules.
if os.environ.get("VORN_BUILD_DIR"):
    sys.path.insert(0, os.path.abspath(os.environ["VORN_BUILD_DIR"]))

# The platform whose Python runs the tests under an emulator (qemu-user), as
# scripts/target_python.sh sets it; empty in a native run.
EMULATED = os.environ.get("VORN_EMULATED", "")


def skip_unless_address_space_can_be_capped():
    """For a test that caps a subprocess's address space (RLIMIT_AS) to make an
    allocation fail: skipped where the cap cannot do that."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer reserves more address space than the cap")
    if EMULATED:
        # qemu-user answers the call but applies no memory limit: one would cap
        # the emulator's own memory, which shares the process.
        pytest.skip(f"under qemu-user ({EMULATED}) the address-space cap is not applied")



# The generated (hypothesis) cases: CI runs a fixed sequence (the tests' settings
# derandomize it); any other run explores new cases from one seed drawn here,
# which the summary names when something failed, so the run can be replayed.
@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    if not os.environ.get("CI") and config.getoption("hypothesis_seed", None) is None:
        config.option.hypothesis_seed = str(random.SystemRandom().randrange(1 << 32))


def pytest_terminal_summary(terminalreporter, config):
    if not (terminalreporter.stats.get("failed") or terminalreporter.stats.get("error")):
        return
    seed = config.getoption("hypothesis_seed", None)
    scale = os.environ.get("VORN_RANDOM_SCALE", "1")
    if seed is not None:
        replay = f"--hypothesis-seed={seed} and VORN_RANDOM_SCALE={scale}"
    else:
        replay = f"CI=1 and VORN_RANDOM_SCALE={scale} (the fixed sequence)"
    terminalreporter.write_line(f"generated cases: replay with {replay}; the other random cases "
                                "are seeded from constants and the test's parameters")


class Build:
    """One algebra module with its (N, S) and coefficient kind, read from the module itself."""

    def __init__(self, name):
        self.name = name
        self.mod = importlib.import_module(name)
        self.n, self.s = self.mod.VECTOR_SPACE_DIM, self.mod.SIGNATURE
        self.count = self.mod.ALGEBRA_DIM
        # A blade that is not stored reads as the build's zero: 0 or 0.0.
        self.is_int = type(self.mod.DynMV().get(0)) is int
        self.kind = "int64" if self.is_int else "float64"

    def mv(self, coeffs):
        """A DynMV from a {blade id: coefficient} dict."""
        x = self.mod.DynMV()
        x.from_dict(coeffs)
        return x

    def __repr__(self):
        return self.name


def _discover():
    """Every algebra build on the path: the vorn_ modules that carry the algebra's
    constants. CMake holds the list; the tests take whatever it built."""
    names = sorted({m.name for m in pkgutil.iter_modules() if m.name.startswith("vorn_")})
    builds = [Build(name) for name in names if hasattr(importlib.import_module(name), "VECTOR_SPACE_DIM")]
    if not builds:
        raise RuntimeError("no algebra module found: run scripts/setup.sh, or set VORN_BUILD_DIR to a build tree")
    return builds


BUILDS = _discover()
_BY_NAME = {b.name: b for b in BUILDS}
BUILD_NAMES = [b.name for b in BUILDS]
INT_BUILDS = [b.name for b in BUILDS if b.is_int]
FLOAT_BUILDS = [b.name for b in BUILDS if not b.is_int]


def _build(name):
    return _BY_NAME[name]


def find_build(n, s, kind):
    """The build of the algebra with N = n, S = s and kind "int64" or "float64";
    a test written for an algebra that is not built is skipped."""
    for b in BUILDS:
        if (b.n, b.s, b.kind) == (n, s, kind):
            return b
    pytest.skip(f"no build with N = {n}, S = {s} and {kind} coefficients", allow_module_level=True)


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
    return find_build


@pytest.fixture
def dim5():
    """The N = 5, S = 16 float build, for tests worked out by hand in one algebra."""
    return find_build(5, 16, "float64")
