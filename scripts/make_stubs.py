"""Writes the type stubs of the nine modules, made from the built modules by
pybind11-stubgen (the version the `test` extra pins), as PEP 561 stub-only
packages: OUT_DIR/<module>-stubs/__init__.pyi, for every vorn_ module the
interpreter imports (the installed ones, or a build tree's with
VORN_BUILD_DIR, as the tests take them).

    .venv/bin/python scripts/make_stubs.py [OUT_DIR]     (OUT_DIR defaults to stubs/)

Run it after changing what a module registers and commit stubs/;
tests/test_stubs.py regenerates them into a temporary directory and fails
while the committed ones differ. CMake installs them beside the modules.
"""
import os
import pkgutil
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HEADER = "# Made from the built module by scripts/make_stubs.py (pybind11-stubgen): do not edit.\n"
# The generator adds an __all__ listing every public name; the modules define
# none, and without it a stub exports the same names.
ALL_LINE_START = "__all__: list[str] = ["


def extra_path():
    """A build tree that goes before the installed modules, as VORN_BUILD_DIR names it."""
    build_dir = os.environ.get("VORN_BUILD_DIR")
    return [os.path.abspath(build_dir)] if build_dir else []


def module_names(extra):
    return sorted({m.name for m in pkgutil.iter_modules(extra + sys.path)
                   if m.name.startswith("vorn_") and not m.ispkg})


def without_all(text, name):
    lines = text.splitlines(keepends=True)
    kept = [line for line in lines if not line.startswith(ALL_LINE_START)]
    if len(lines) - len(kept) != 1:
        raise RuntimeError(f"{name}: expected one generated __all__ line, found {len(lines) - len(kept)}")
    return "".join(kept)


def write_stubs(out_dir):
    """Generates every module's stub package into out_dir, replacing the stub packages there."""
    extra = extra_path()
    names = module_names(extra)
    if not names:
        raise RuntimeError("no vorn_ module found: run scripts/setup.sh, or set VORN_BUILD_DIR to a build tree")
    with tempfile.TemporaryDirectory() as raw:
        inherited = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(extra + inherited))
        subprocess.run([sys.executable, "-m", "pybind11_stubgen", "--exit-code", "-o", raw, *names],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        os.makedirs(out_dir, exist_ok=True)
        for entry in os.listdir(out_dir):
            if entry.startswith("vorn_") and entry.endswith("-stubs"):
                shutil.rmtree(os.path.join(out_dir, entry))
        for name in names:
            with open(os.path.join(raw, name + ".pyi"), encoding="utf-8") as f:
                text = without_all(f.read(), name)
            package = os.path.join(out_dir, name + "-stubs")
            os.makedirs(package)
            with open(os.path.join(package, "__init__.pyi"), "w", encoding="utf-8", newline="\n") as f:
                f.write(HEADER + text)
    return names


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "stubs")
    print(f"wrote the stubs of {', '.join(write_stubs(out))} to {out}")
