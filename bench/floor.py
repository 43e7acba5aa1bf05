"""Builds (once) the benchmark-only modules of bench/CMakeLists.txt and imports one."""
import importlib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# VORN_BENCH_BUILD_DIR: another tree, e.g. for the floors built by another compiler.
BUILD = os.environ.get("VORN_BENCH_BUILD_DIR") or os.path.join(HERE, "..", "build-bench")


def load(name="vorn_bench_floor"):
    import pybind11

    if not os.path.exists(os.path.join(BUILD, "build.ninja")):
        subprocess.run([sys.executable, "-m", "cmake", "-S", HERE, "-B", BUILD, "-G", "Ninja",
                        f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
                        f"-DCMAKE_MAKE_PROGRAM={os.path.join(os.path.dirname(sys.executable), 'ninja')}"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, "-m", "cmake", "--build", BUILD], check=True, stdout=subprocess.DEVNULL)
    sys.path.insert(0, BUILD)
    return importlib.import_module(name)
