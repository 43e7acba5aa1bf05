"""Compiles and runs the C++ check programs under tests/cpp/.

Each program is built against the library headers with the flags of
cmake/flags.cmake for its compiler, GCC's or Clang's (warnings are errors),
by default in the sanitizer configuration, with the standard forms of
common/compiler.hpp when VORN_PORTABLE is set in the environment, as the
modules under test were built; it must exit 0 printing exactly "ok"
(run_cpp_check); a program whose output the calling test judges itself is
only built (build_cpp_check).
Without a C++ compiler, and under an emulator, the calling test is skipped.
"""
import os
import re
import shutil
import subprocess

import pytest

from conftest import EMULATED

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CXX = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")


def _cmake_lists(path):
    """The set(NAME value...) lists of a CMake file, comments left out."""
    text = re.sub(r"#[^\n]*", "", open(path).read())
    return {m[1]: m[2].split() for m in re.finditer(r"set\(\s*(\w+)\s+([^)]*)\)", text)}


def is_clang(cxx):
    if cxx is None:
        return False
    version = subprocess.run([cxx, "--version"], capture_output=True, text=True)
    return "clang" in version.stdout


_SHARED = _cmake_lists(os.path.join(ROOT, "cmake", "flags.cmake"))
PORTABLE = bool(os.environ.get("VORN_PORTABLE"))
CLANG = is_clang(CXX)
FLAGS = ["-std=c++" + _SHARED["VORN_CXX_STANDARD"][0], "-O1", "-Werror", *_SHARED["VORN_GNU_CXX_FLAGS"],
         *(_SHARED["VORN_CLANG_CXX_FLAGS"] if CLANG else []), *(["-DVORN_PORTABLE"] if PORTABLE else [])]
SANITIZER_FLAGS = _SHARED["VORN_SANITIZE_FLAGS"]
if CLANG:
    # Clang's shared runtime, found also where it is not preloaded.
    _RUNTIME = subprocess.run([CXX, "-print-file-name=libclang_rt.asan-x86_64.so"], capture_output=True, text=True)
    SANITIZER_FLAGS = [*SANITIZER_FLAGS, *_SHARED["VORN_CLANG_SANITIZE_LINK_FLAGS"],
                       "-Wl,-rpath," + os.path.dirname(_RUNTIME.stdout.strip())]


def build_cpp_check(name, tmp_path, sanitize=True, defines=(), undefines=()):
    """Builds tests/cpp/<name>.cpp into tmp_path (with -D of each of `defines`
    and -U of each of `undefines`) and returns the program's path."""
    if EMULATED:
        pytest.skip(f"the C++ checks run on {EMULATED} in scripts/platforms.sh, cross-compiled")
    if CXX is None:
        pytest.skip("no C++ compiler")
    exe = tmp_path / name
    flags = FLAGS + (SANITIZER_FLAGS if sanitize else []) + ["-D" + d for d in defines] + ["-U" + u for u in undefines]
    source = os.path.join(ROOT, "tests", "cpp", name + ".cpp")
    build = subprocess.run([CXX, *flags, "-I", ROOT, source, "-o", str(exe)], capture_output=True, text=True)
    assert build.returncode == 0, build.stderr
    return exe


def run_cpp_check(name, tmp_path, sanitize=True, defines=(), undefines=()):
    """Builds tests/cpp/<name>.cpp as build_cpp_check does, runs it and asserts
    it printed "ok"."""
    exe = build_cpp_check(name, tmp_path, sanitize, defines, undefines)
    run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and run.stdout.strip() == "ok", run.stdout + run.stderr
