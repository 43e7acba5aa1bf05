"""The type stubs under stubs/: each module's stub-only package, made from the
built module by scripts/make_stubs.py and installed beside it.

They must be the generator's output for the modules as built, be installed
as committed, match the modules at run time (mypy's stubtest) and be read by
mypy as an editor's checker reads them: the quickstart passes --strict, and
wrong calls are reported where they are.
"""
import difflib
import importlib.util
import os
import re
import subprocess
import sys

import pytest

from conftest import FLOAT_BUILDS, INT_BUILDS

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STUBS = os.path.join(ROOT, "stubs")
STUB_NAMES = sorted(entry.removesuffix("-stubs") for entry in os.listdir(STUBS) if entry.endswith("-stubs"))
MYPY_CACHE = os.path.join(ROOT, "build", "mypy-cache")

# The stubs describe what the modules register, the same in every build; they
# are checked once, against the installed modules and the stub packages
# installed beside them. A build tree (the sanitizer run, scripts/dev-build.sh)
# has no stub packages beside its modules.
pytestmark = pytest.mark.skipif(bool(os.environ.get("VORN_BUILD_DIR")),
                                reason="the stubs are checked against the installed modules (the GCC run), "
                                "not a build tree (VORN_BUILD_DIR)")


def stub_text(folder, name):
    with open(os.path.join(folder, name + "-stubs", "__init__.pyi"), encoding="utf-8") as f:
        return f.read()


def test_committed_stubs_are_the_generators_output(tmp_path):
    subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "make_stubs.py"), str(tmp_path)],
                   check=True, capture_output=True)
    fresh = sorted(entry.removesuffix("-stubs") for entry in os.listdir(tmp_path))
    assert fresh == STUB_NAMES, "run .venv/bin/python scripts/make_stubs.py and commit stubs/"
    for name in STUB_NAMES:
        committed, made = stub_text(STUBS, name), stub_text(tmp_path, name)
        diff = "".join(difflib.unified_diff(committed.splitlines(True), made.splitlines(True), "committed", "made"))
        assert not diff, f"{name}: stale stub; run .venv/bin/python scripts/make_stubs.py and commit stubs/\n{diff}"


def test_installed_stubs_are_the_committed_ones():
    for name in STUB_NAMES:
        site = os.path.dirname(importlib.util.find_spec(name).origin)
        assert stub_text(site, name) == stub_text(STUBS, name), f"{name}: installed stub differs; reinstall"


def test_stubs_match_the_modules_at_run_time():
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--allowlist",
                             os.path.join(ROOT, "tests", "stubtest_allowlist.txt"), *STUB_NAMES],
                            capture_output=True, text=True, cwd=ROOT)
    assert result.returncode == 0, result.stdout + result.stderr


F, G, I = FLOAT_BUILDS[0], FLOAT_BUILDS[1], INT_BUILDS[0]
# Lines of a script checked by mypy --strict, each with the error code mypy
# must report on it, or None where it must report nothing. fa and ia are a
# multivector of the float64 build F and of the int64 build I.
CASES = [
    *[(f"import {name}", None) for name in STUB_NAMES],
    ("fp: tuple[F.DynMV, list[F.DynMV]] = F.blade_factorize_versor(fa)", None),
    ("fm: numpy.typing.NDArray[numpy.float64] = F.product_matrix_gp(fa, [0], [0], left_inv='rev')", None),
    ("im: numpy.typing.NDArray[numpy.int64] = I.product_tensor_gp([0], [1], range(2))", None),
    ("fc: float = fa.get(0) + F.sp(fa, fa)", None),
    ("ic: int = I.inv(ia, 7).get(0) + I.ALGEBRA_DIM", None),
    ("words: bytes = vorn_piz.piz_decode(b'', 1, 1, [1])", None),
    ("F.gp(fa, 3)", "arg-type"),
    ("F.gp(fa, G.DynMV())", "arg-type"),
    ("F.gp(fa, ia)", "arg-type"),
    ("I.gp_mod(ia, fa, 7)", "arg-type"),
    ("fa.set(1, 'x')", "arg-type"),
    ("F.product_tensor_gp([0], [0], [0], left_inv=1)", "arg-type"),
    ("vorn_piz.piz_decode('chunk', 1, 1, [1])", "arg-type"),
    ("fs: str = F.magnitude(fa)", "assignment"),
    ("F.gp(fa, c=fa)", "call-arg"),
    ("I.inv(ia)", "call-arg"),
    ("F.gp_mod(fa, fa, 7)", "attr-defined"),
]
PRELUDE = ["import numpy", "import numpy.typing", f"import {F} as F", f"import {G} as G", f"import {I} as I",
           "import vorn_piz", "fa = F.DynMV()", "ia = I.DynMV()"]
ERROR = re.compile(r"^(?P<path>[^:]+):(?P<line>\d+): error: .*\[(?P<code>[\w-]+)\]$", re.M)


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """One mypy --strict run over the quickstart and the CASES script: {(file name, line): {codes}}."""
    script = tmp_path_factory.mktemp("typing") / "cases.py"
    script.write_text("\n".join(PRELUDE + [line for line, _ in CASES]) + "\n")
    result = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", MYPY_CACHE,
                             os.path.join(ROOT, "examples", "quickstart.py"), str(script)],
                            capture_output=True, text=True, cwd=ROOT)
    assert result.returncode in (0, 1) and not result.stderr, result.stdout + result.stderr
    errors = {}
    for m in ERROR.finditer(result.stdout):
        errors.setdefault((os.path.basename(m["path"]), int(m["line"])), set()).add(m["code"])
    return errors


def test_quickstart_passes_strict(mypy_errors):
    assert {key: codes for key, codes in mypy_errors.items() if key[0] == "quickstart.py"} == {}


def test_prelude_passes(mypy_errors):
    assert {key: codes for key, codes in mypy_errors.items() if key[0] == "cases.py" and key[1] <= len(PRELUDE)} == {}


@pytest.mark.parametrize("index", range(len(CASES)), ids=[line for line, _ in CASES])
def test_mypy_reports_exactly_the_wrong_calls(mypy_errors, index):
    line, code = CASES[index]
    assert mypy_errors.get(("cases.py", len(PRELUDE) + 1 + index), set()) == ({code} if code else set())
