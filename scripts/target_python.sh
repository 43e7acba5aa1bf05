#!/usr/bin/env bash
# Runs Python on another platform against that platform's build of the nine
# modules: the target's own CPython 3.13, NumPy, pytest, hypothesis and
# pytest-xdist from Debian 13, under qemu-user.
#
#   bash scripts/target_python.sh TARGET [PYTHON-ARGUMENTS...]
#   bash scripts/platforms.sh --python TARGET -- [PYTHON-ARGUMENTS...]   (the same)
#
# e.g. `bash scripts/platforms.sh --python linux-aarch64 -- -m pytest -n 8 tests/test_piz.py`.
# Targets: linux-aarch64.
#
# What it does, reusing what is already there (all under build/target-python/TARGET):
#   - the target's root: Debian's packages unpacked by mmdebstrap, plus what
#     their installation scripts would have set up (the merged-/usr links,
#     the BLAS and LAPACK alternatives NumPy loads);
#   - the modules, built by the project's CMake with the target's toolchain
#     file (cmake/toolchains/TARGET.cmake): the cross GCC, the target's
#     CPython headers and extension suffix, pybind11 from the project's .venv;
#   - the EXR files the tests write with the OpenEXR package, which the target
#     lacks: written natively beforehand (tests/piz_exr.py, VORN_EXR_STORE);
#   - the run: in a private mount namespace, binfmt_misc gets an entry for the
#     target's programs (removed again at the end), so that everything the
#     target's Python starts (subprocesses, xdist workers) runs there too; the
#     project folder is mounted at the same path inside the root, and Python
#     runs there with that root as its /, its bytecode cache kept in the root.
#
# The tests see VORN_EMULATED=TARGET (tests/conftest.py: what cannot be
# measured under an emulator). Needs root and apt-get for what is missing
# (mmdebstrap, qemu-user-static, the cross GCC); if Debian's registry cannot
# give the target's packages, the run fails saying so.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
TARGET="${1:-}"
shift || true

case "$TARGET" in
  linux-aarch64) ARCH=arm64 TRIPLE=aarch64-linux-gnu QEMU=qemu-aarch64 ;;
  *) echo "usage: $0 TARGET [PYTHON-ARGUMENTS...]; targets: linux-aarch64 (${TARGET:-none} given)" >&2; exit 2 ;;
esac
SUITE=trixie
PACKAGES=python3.13,libpython3.13-dev,python3-numpy,python3-pytest,python3-hypothesis,python3-pytest-xdist
WORK="${VORN_TARGET_PYTHON_DIR:-$ROOT/build/target-python}/$TARGET"
SYSROOT="$WORK/root"
BUILD="$WORK/build"
STORE="$WORK/exr"
PY="$ROOT/.venv/bin/python"
say() { echo "== $TARGET python: $*" >&2; }
die() { echo "$TARGET python: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "needs root (mmdebstrap, binfmt_misc, chroot)"
[ -x "$PY" ] || die "no $PY: run scripts/setup.sh first (CMake, Ninja and pybind11 come from it)"
# The project is mounted at its own path inside the root: that must not hide
# the root's own files.
case "$ROOT" in /usr | /usr/* | /etc | /etc/* | /var | /var/* | /dev | /dev/* | /proc | /proc/*)
  die "the project folder ($ROOT) must lie outside the target root's /usr, /etc, /var, /dev and /proc" ;;
esac

missing=()
command -v mmdebstrap > /dev/null || missing+=(mmdebstrap)
command -v "$QEMU-static" > /dev/null && [ -f "/usr/share/binfmts/$QEMU" ] || missing+=(qemu-user-static)
command -v "$TRIPLE-g++" > /dev/null || missing+=("g++-$TRIPLE")
if [ "${#missing[@]}" -gt 0 ]; then
  command -v apt-get > /dev/null || die "needed: the Debian packages ${missing[*]}"
  say "installing ${missing[*]} with apt-get"
  mkdir -p "$WORK"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"; } > "$WORK/apt.log" 2>&1 || { tail -n 20 "$WORK/apt.log" >&2; die "apt-get failed"; }
fi

# ---- The root, once per package list.
STAMP="$SUITE $ARCH $PACKAGES"
if [ "$(cat "$SYSROOT/.vorn-root" 2>/dev/null)" != "$STAMP" ]; then
  say "unpacking Debian $SUITE $ARCH: $PACKAGES"
  rm -rf "$SYSROOT" && mkdir -p "$WORK"
  if ! mmdebstrap --variant=extract --architectures="$ARCH" --include="$PACKAGES" \
         "$SUITE" "$SYSROOT" > "$WORK/mmdebstrap.log" 2>&1; then
    tail -n 20 "$WORK/mmdebstrap.log" >&2
    die "mmdebstrap could not fetch Debian $SUITE's $ARCH packages (log: $WORK/mmdebstrap.log); the target is not tested"
  fi
  # The extract variant runs no installation scripts: the links they make.
  for d in bin sbin lib; do [ -e "$SYSROOT/$d" ] || ln -s "usr/$d" "$SYSROOT/$d"; done
  for alt in blas lapack; do
    ln -sfn "$alt/lib$alt.so.3" "$SYSROOT/usr/lib/$TRIPLE/lib$alt.so.3"
  done
  mkdir -p "$SYSROOT/proc" "$SYSROOT/var/cache/vorn-pycache"
  echo "$STAMP" > "$SYSROOT/.vorn-root"
fi

# ---- The modules: the project's CMake, the target's toolchain file.
say "building the modules with cmake/toolchains/$TARGET.cmake"
mkdir -p "$BUILD"
if ! { [ -f "$BUILD/CMakeCache.txt" ] ||
       "$ROOT/.venv/bin/cmake" -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_MAKE_PROGRAM="$ROOT/.venv/bin/ninja" \
         -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchains/$TARGET.cmake" -DVORN_TARGET_ROOT="$SYSROOT" \
         -Dpybind11_DIR="$("$PY" -m pybind11 --cmakedir)"; } > "$WORK/build.log" 2>&1 ||
   ! "$ROOT/.venv/bin/cmake" --build "$BUILD" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >> "$WORK/build.log" 2>&1; then
  tail -n 40 "$WORK/build.log" >&2
  die "the build failed (log: $WORK/build.log)"
fi

# ---- The EXR files, written natively by the tests that write them.
if [ ! -d "$SYSROOT/usr/lib/python3/dist-packages/OpenEXR" ]; then
  mapfile -t writers < <(grep -l 'write_exr(' "$ROOT"/tests/test_*.py)
  newest="$(ls -t "$ROOT"/tests/*.py | head -n 1)"
  if [ "${#writers[@]}" -gt 0 ] && [ ! "$STORE/.written" -nt "$newest" ]; then
    say "writing the EXR files natively (${writers[*]##*/})"
    rm -rf "$STORE" && mkdir -p "$STORE"
    (cd "$ROOT" && VORN_EXR_STORE="$STORE" "$PY" -m pytest -q -p no:cacheprovider "${writers[@]}") \
      > "$WORK/exr.log" 2>&1 || { tail -n 20 "$WORK/exr.log" >&2; die "writing the EXR files failed (log: $WORK/exr.log)"; }
    touch "$STORE/.written"
  fi
fi

# ---- The run.
# binfmt_misc's entry for the target: Debian's magic and mask, the static
# emulator opened at once (F), so that it serves inside the chroot too.
binfmt="/usr/share/binfmts/$QEMU"
magic="$(sed -n 's/^magic //p' "$binfmt")"
mask="$(sed -n 's/^mask //p' "$binfmt")"
[ -n "$magic" ] && [ -n "$mask" ] || die "no magic and mask in $binfmt"
entry="vorn-$QEMU-$$"
export VORN_ENTRY=":$entry:M::$magic:$mask:$(command -v "$QEMU-static"):F" VORN_ENTRY_NAME="$entry"
export VORN_SYSROOT="$SYSROOT" VORN_ROOT="$ROOT" VORN_TARGET="$TARGET" VORN_PWD="$PWD"
export VORN_TARGET_BUILD="$BUILD" VORN_STORE="$STORE"
# The inner script: mounts in the private namespace vanish with it; the
# binfmt_misc entry, which is the kernel's, is removed by its trap.
# shellcheck disable=SC2016
exec unshare --mount --propagation private bash -c '
  set -u
  b=/proc/sys/fs/binfmt_misc
  [ -e "$b/register" ] || mount -t binfmt_misc binfmt_misc "$b" || { echo "cannot mount binfmt_misc" >&2; exit 1; }
  trap "[ -e $b/$VORN_ENTRY_NAME ] && echo -1 > $b/$VORN_ENTRY_NAME" EXIT
  trap "exit 130" INT TERM
  echo "$VORN_ENTRY" > "$b/register" || { echo "cannot register the emulator with binfmt_misc" >&2; exit 1; }
  mount --rbind /dev "$VORN_SYSROOT/dev" && mount --rbind /proc "$VORN_SYSROOT/proc" &&
    mkdir -p "$VORN_SYSROOT$VORN_ROOT" && mount --bind "$VORN_ROOT" "$VORN_SYSROOT$VORN_ROOT" || exit 1
  cd "$VORN_SYSROOT$VORN_PWD" 2> /dev/null || cd "$VORN_SYSROOT$VORN_ROOT"
  dir="${PWD#"$VORN_SYSROOT"}"
  env -i PATH=/usr/bin HOME=/root LANG=C.UTF-8 \
    ${CI:+CI=$CI} ${VORN_RANDOM_SCALE:+VORN_RANDOM_SCALE=$VORN_RANDOM_SCALE} ${PYTEST_ADDOPTS:+"PYTEST_ADDOPTS=$PYTEST_ADDOPTS"} \
    PYTHONPATH="$VORN_TARGET_BUILD" VORN_BUILD_DIR="$VORN_TARGET_BUILD" VORN_EMULATED="$VORN_TARGET" VORN_EXR_STORE="$VORN_STORE" \
    PYTHONPYCACHEPREFIX=/var/cache/vorn-pycache \
    unshare --root="$VORN_SYSROOT" --wd="$dir" /usr/bin/python3.13 "$@"
  exit $?
' target-python "$@"
