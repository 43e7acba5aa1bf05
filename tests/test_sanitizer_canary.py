"""The sanitizer run checks what it claims to check (scripts/sanitize.sh).

Runs only there (VORN_SANITIZER=1): the modules under test carry the ASan and
UBSan instrumentation, and a child interpreter started with the same
environment fails, with the sanitizer's report, on a heap overflow, on
undefined behaviour and on a leak made by native code below the interpreter,
so neither the preload nor the leak suppressions hide real findings.
"""
import os
import subprocess
import sys

import pytest

from conftest import BUILD_NAMES
from cpp_checks import CXX

pytestmark = pytest.mark.skipif(os.environ.get("VORN_SANITIZER") != "1", reason="sanitizer run only")

CANARY = r"""
#include <cstdlib>
#include <cstring>
extern "C" int overflow(int n) {
    char* p = static_cast<char*>(std::malloc(8));
    std::memset(p, 1, 8);
    int v = p[n];
    std::free(p);
    return v;
}
extern "C" int undefined(int x) { return x + 2147483647; }
extern "C" void leak(int n) {
    for (int i = 0; i < n; ++i) static_cast<volatile char*>(std::malloc(64))[0] = 1;
}
"""


def module_names():
    names = list(BUILD_NAMES)
    try:
        import vorn_piz  # noqa: F401
        names.append("vorn_piz")
    except ImportError:
        pass
    return names


@pytest.mark.parametrize("name", module_names())
def test_modules_are_instrumented(name):
    mod = __import__(name)
    with open(mod.__file__, "rb") as f:
        image = f.read()
    assert b"__asan_report_" in image and b"__ubsan_handle_" in image


@pytest.fixture(scope="module")
def canary(tmp_path_factory):
    if CXX is None:
        pytest.skip("no C++ compiler")
    work = tmp_path_factory.mktemp("canary")
    source, lib = work / "canary.cpp", work / "libcanary.so"
    source.write_text(CANARY)
    # Recoverable UB checks: halting must come from UBSAN_OPTIONS.
    build = subprocess.run([CXX, "-shared", "-fPIC", "-O0", "-fno-omit-frame-pointer",
                            "-fsanitize=address,undefined", str(source), "-o", str(lib)],
                           capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    return str(lib)


@pytest.mark.parametrize("call, report", [
    ("overflow(8)", "heap-buffer-overflow"),
    ("undefined(1)", "signed integer overflow"),
    ("leak(100)", "LeakSanitizer: detected memory leaks"),
])
def test_findings_fail_the_process(canary, call, report):
    code = f"import ctypes; lib = ctypes.CDLL({canary!r}); lib.{call}; print('survived')"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode != 0, run.stdout + run.stderr
    assert report in run.stderr


def test_clean_child_passes(canary):
    """The same child without a finding exits 0: a C++ exception thrown through
    a module (ASan intercepts the throw and needs libstdc++ loaded), NumPy, and
    a second import of a cached module leave no report."""
    name = BUILD_NAMES[0]
    code = (f"import ctypes, importlib, sys, numpy; lib = ctypes.CDLL({canary!r}); lib.leak(0)\n"
            f"import {name} as m\n"
            "try:\n    m.blade_inverse(m.DynMV())\nexcept RuntimeError:\n    pass\n"
            "m.to_matrix(m.DynMV(), [1])\n"
            f"del sys.modules[{name!r}]; importlib.import_module({name!r})\n"
            "print('ok')")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stderr
