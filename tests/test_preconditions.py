"""Stated preconditions (VORN_EXPECTS, common/expects.hpp): the sanitizer
configuration checks them, and a violated one ends the process at once with
its file, line and condition; every other build leaves the condition
unevaluated. tests/cpp/preconditions_check.cpp is built in both
configurations with the flags of cmake/flags.cmake, as the modules are.
"""
import os
import re
import signal
import subprocess

import pytest

from conftest import BUILD_NAMES
from cpp_checks import build_cpp_check

SANITIZER_RUN = os.environ.get("VORN_SANITIZER") == "1"


@pytest.fixture(scope="module")
def program(tmp_path_factory):
    """The check program of a configuration (True: sanitizer flags), built once."""
    built = {}

    def get(sanitize):
        if sanitize not in built:
            work = tmp_path_factory.mktemp("checked" if sanitize else "unchecked")
            built[sanitize] = str(build_cpp_check("preconditions_check", work, sanitize=sanitize))
        return built[sanitize]

    return get


def run(exe, *args):
    return subprocess.run([exe, *args], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("sanitize, evaluations", [(True, "1"), (False, "0")], ids=["checked", "unchecked"])
def test_condition_evaluated_only_where_checked(program, sanitize, evaluations):
    result = run(program(sanitize))
    assert result.returncode == 0 and result.stdout.split() == [evaluations], result.stdout + result.stderr


def test_violation_aborts_with_place_and_condition(program):
    # A product whose result is its own left operand.
    result = run(program(True), "aliased")
    assert result.returncode == -signal.SIGABRT, result.stdout + result.stderr
    assert "survived" not in result.stdout
    assert re.search(r"ga/products\.hpp:\d+: precondition failed: &result != &A && &result != &B\n",
                     result.stderr), result.stderr


@pytest.mark.parametrize("name", BUILD_NAMES)
def test_modules_check_preconditions_in_sanitizer_build_only(name):
    with open(__import__(name).__file__, "rb") as f:
        image = f.read()
    assert (b"precondition failed" in image) == SANITIZER_RUN
