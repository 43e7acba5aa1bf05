"""What the code takes from a compiler beyond standard C++20 lives in
common/compiler.hpp, beside a standard form with the same results.

tests/cpp/compiler_forms_check.cpp checks both sets of forms against exact
128-bit values and checks which set a build selects, built as the modules
are and with the other selection; a scan of the sources keeps every
compiler-specific construct inside that one header.
"""
import os
import re

import pytest

from cpp_checks import PORTABLE, ROOT, run_cpp_check


@pytest.mark.parametrize("portable", [PORTABLE, not PORTABLE], ids=["as built", "other forms"])
def test_forms_agree_and_are_selected(tmp_path, portable):
    sanitize = bool(os.environ.get("VORN_SANITIZER"))
    # VORN_PORTABLE set in the environment puts -DVORN_PORTABLE in the flags; -U after it wins.
    defines = ["VORN_PORTABLE"] if portable else []
    run_cpp_check("compiler_forms_check", tmp_path, sanitize=sanitize, defines=defines,
                  undefines=[] if portable else ["VORN_PORTABLE"])


HEADER = os.path.join("common", "compiler.hpp")
SOURCE_DIRS = ["ga", "linalg", "common", "python", "piz"]
EXEMPT_DIRS = [os.path.join("piz", "fuzz")]  # the fuzz target is built by clang alone
FORBIDDEN = re.compile(
    r"__builtin_\w+|__int128|__extension__|__attribute__|__restrict\b|__declspec|\bgnu::\w+|\bclang::\w+"
    r"|\bmsvc::\w+|#\s*include\s*<(unistd|sys/\w+|windows|pthread|dlfcn|x86intrin|immintrin|intrin)\.h>"
    r"|\bsysconf\b|\b(__GNUC__|__clang__|_MSC_VER|__INTEL_COMPILER|__x86_64__|__ELF__|_WIN32|__linux__"
    r"|__APPLE__|__has_builtin|__has_attribute|__has_cpp_attribute)\b")


def source_files():
    for top in SOURCE_DIRS:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            rel = os.path.relpath(folder, ROOT)
            if any(rel == d or rel.startswith(d + os.sep) for d in EXEMPT_DIRS):
                continue
            for name in names:
                if name.endswith((".hpp", ".cpp", ".h")):
                    yield os.path.join(rel, name)


def test_compiler_specific_constructs_only_in_the_header():
    files = list(source_files())
    assert HEADER in files and len(files) > 40
    found = []
    for rel in files:
        if rel == HEADER:
            continue
        with open(os.path.join(ROOT, rel)) as f:
            for number, line in enumerate(f, 1):
                code = line.split("//", 1)[0]
                if FORBIDDEN.search(code):
                    found.append(f"{rel}:{number}: {line.strip()}")
    assert not found, "\n".join(found)


@pytest.mark.parametrize("line", ["    unsigned __int128 all = 0;", "[[gnu::noinline]] void f();",
                                  "#include <unistd.h>", "#if defined(__clang__)", "T* __restrict p",
                                  "return __builtin_parity(x);"])
def test_scan_finds_each_kind(line):
    assert FORBIDDEN.search(line)
