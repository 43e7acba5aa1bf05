#!/usr/bin/env bash
# Cross-builds the C++ checks and the PIZ decoder for other platforms, runs
# them there under an emulator and compares what they print with a native
# x86-64 build:
#
#   windows-x86_64  mingw-w64 GCC (static), run by Wine; the standard forms
#                   of common/compiler.hpp (-DVORN_PORTABLE, what MSVC takes)
#                   and GCC's own forms, each built and run
#   linux-aarch64   Debian's cross GCC (static), run by qemu-user; and all
#                   but the entry-point table again in the sanitizer
#                   configuration (AddressSanitizer, UndefinedBehaviorSanitizer)
#   linux-s390x     the same, big-endian, without AddressSanitizer
#
#   bash scripts/platforms.sh [TARGET...]     (all three by default)
#
# and runs Python on a target against its build of the modules:
#
#   bash scripts/platforms.sh --python linux-aarch64 -- -m pytest -n 8 tests/test_piz.py
#
# (scripts/target_python.sh, which says more).
#
# On each target: every program under tests/cpp must print "ok" (the
# preconditions check prints what tests/test_preconditions.py expects); the
# entry-point check's records (every library routine on a table of inputs)
# must equal the native build's byte for byte, line endings aside; and
# piz/tools/piz_corpus.cpp, over a corpus of PIZ chunks (make_corpus.py: the
# chunks the PIZ tests decode, the fuzz target's seeds and regressions), must
# print the native build's lines: a hash of the words per chunk, or the
# error's text; and the fuzz target, run without libFuzzer over its seeds and
# regressions (piz/tools/fuzz_replay.cpp), must find the decoder and its
# byte-wise reference agreeing, with the same blocks left to the exact reader
# as natively. Each target ends with "TARGET: N passed, N failed", one count
# per program and form; the script exits non-zero if anything failed.
#
# The corpus comes from the PIZ tests run against the installed modules, so
# the project's .venv must be set up (scripts/setup.sh). Missing toolchains
# and emulators are installed with apt-get (as root). Work files go to
# build/platforms; VORN_PLATFORMS_RECORD=FILE appends each target's counts
# to FILE as JSON lines (scripts/summary.py adds them to the closing total).
# Compile jobs: CMAKE_BUILD_PARALLEL_LEVEL, else one per core.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
WORK="${VORN_PLATFORMS_DIR:-$ROOT/build/platforms}"
JOBS="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "${1:-}" = --python ]; then
  target="${2:-}"
  shift $(($# < 2 ? $# : 2))
  [ "${1:-}" != -- ] || shift
  exec bash "$ROOT/scripts/target_python.sh" "$target" "$@"
fi
ALL_TARGETS=(windows-x86_64 linux-aarch64 linux-s390x)
TARGETS=("$@")
[ "${#TARGETS[@]}" -gt 0 ] || TARGETS=("${ALL_TARGETS[@]}")

for t in "${TARGETS[@]}"; do
  case "$t" in
    windows-x86_64 | linux-aarch64 | linux-s390x) ;;
    *) echo "unknown target $t (targets: ${ALL_TARGETS[*]})" >&2; exit 2 ;;
  esac
done

# ---- Toolchains and emulators, per target: compiler, runner, Debian packages.
wine_path() { command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; }; }
target_cxx() {
  case "$1" in
    windows-x86_64) echo x86_64-w64-mingw32-g++-posix ;;
    linux-aarch64) echo aarch64-linux-gnu-g++ ;;
    linux-s390x) echo s390x-linux-gnu-g++ ;;
  esac
}
target_packages() {
  case "$1" in
    windows-x86_64) echo g++-mingw-w64-x86-64-posix wine64 ;;
    linux-aarch64) echo g++-aarch64-linux-gnu qemu-user-static ;;
    linux-s390x) echo g++-s390x-linux-gnu qemu-user-static ;;
  esac
}
target_runner() {
  case "$1" in
    windows-x86_64) wine_path ;;
    linux-aarch64) command -v qemu-aarch64-static ;;
    linux-s390x) command -v qemu-s390x-static ;;
  esac
}
# The forms each target builds: GCC's own; on Windows the standard ones too;
# on Linux the sanitizer configuration as far as it runs under qemu-user.
target_forms() {
  case "$1" in
    windows-x86_64) echo gnu portable ;;
    *) echo gnu sanitize ;;
  esac
}
target_triple() {
  case "$1" in
    linux-aarch64) echo aarch64-linux-gnu ;;
    linux-s390x) echo s390x-linux-gnu ;;
  esac
}

missing=()
for t in "${TARGETS[@]}"; do
  if ! command -v "$(target_cxx "$t")" >/dev/null 2>&1 || [ -z "$(target_runner "$t")" ]; then
    for p in $(target_packages "$t"); do
      [[ " ${missing[*]} " = *" $p "* ]] || missing+=("$p")
    done
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
    echo "installing the Debian packages ${missing[*]} with apt-get"
    install_start=$SECONDS
    mkdir -p "$WORK"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"; } > "$WORK/apt.log" 2>&1 || { tail -n 20 "$WORK/apt.log"; echo "apt-get failed" >&2; exit 1; }
    echo "   installed in $((SECONDS - install_start)) s"
  else
    echo "needed: the Debian packages ${missing[*]}" >&2
    exit 1
  fi
fi
command -v g++ >/dev/null 2>&1 || { echo "the native g++ is needed" >&2; exit 1; }
PY="$ROOT/.venv/bin/python"
[ -x "$PY" ] || { echo "no $PY: run scripts/setup.sh first (the PIZ corpus comes from the tests)" >&2; exit 1; }

# ---- Flags, as tests/cpp_checks.py builds the checks and CMake the decoder.
# A set(NAME ...) list of a CMake file, comments left out.
cmake_list() {
  sed -e 's/#.*//' "$1" | tr '\n' ' ' | sed -n -e "s/.*set( *$2 \([^)]*\)).*/\1/p"
}
STD="-std=c++$(cmake_list "$ROOT/cmake/flags.cmake" VORN_CXX_STANDARD | xargs)"
GNU_FLAGS="$(cmake_list "$ROOT/cmake/flags.cmake" VORN_GNU_CXX_FLAGS)"
PIZ_WARNINGS="$(cmake_list "$ROOT/piz/sources.cmake" VORN_PIZ_GNU_WARNINGS)"
PIZ_CORE="$(cmake_list "$ROOT/piz/sources.cmake" VORN_PIZ_CORE_SOURCES)"
# The checks take the sanitizer configuration (VORN_SANITIZE_FLAGS) in the
# "sanitize" form, as far as it runs there: on aarch64 all of it (leak
# detection aside, below); on s390x all but AddressSanitizer, whose shadow
# memory qemu-user cannot map there. mingw-w64 GCC has no sanitizer runtimes:
# GCC's and the standard forms take, as every other form does, the part that
# needs none (the library's precondition checks, the standard library's
# assertions).
SANITIZE="$(cmake_list "$ROOT/cmake/flags.cmake" VORN_SANITIZE_FLAGS)"
CHECKED=""
for f in $SANITIZE; do
  case "$f" in -D*) CHECKED="$CHECKED $f" ;; esac
done
CHECK_FLAGS="$STD -O1 -Werror $GNU_FLAGS"
PIZ_FLAGS="$STD -O3 -DNDEBUG -Werror $GNU_FLAGS $PIZ_WARNINGS"
# The modules' builds, as X(T, N, S) items (CMakeLists.txt's vorn_add_algebra lines).
BUILDS=()
while read -r _ n s type; do
  BUILDS+=("X($([ "$type" = int64 ] && echo std::int64_t || echo double),$n,$s)")
done < <(sed -n -e 's/^ *vorn_add_algebra( *\([a-z0-9_]*\) \+\([0-9]\+\) \+\([0-9]\+\) \+\([a-z0-9]\+\)).*/\1 \2 \3 \4/p' \
           "$ROOT/CMakeLists.txt" | sort)
[ "${#BUILDS[@]}" -gt 0 ] || { echo "no vorn_add_algebra lines in CMakeLists.txt" >&2; exit 1; }
CHECKS=()
for f in "$ROOT"/tests/cpp/*_check.cpp; do CHECKS+=("$(basename "$f" .cpp)"); done

# ---- The build jobs: one line each, "OUTPUT<TAB>COMMAND"; run in parallel.
mkdir -p "$WORK"
JOBFILE="$WORK/jobs"
: > "$JOBFILE" && : > "$JOBFILE.long"
# The entry-point builds, the longest compiles, go first.
job() {
  case "$1" in
    */entry_points_*) printf '%s\t%s\n' "$1" "$2" >> "$JOBFILE.long" ;;
    *) printf '%s\t%s\n' "$1" "$2" >> "$JOBFILE" ;;
  esac
}

# configuration: native, or TARGET-FORM; its compiler and extra flags.
config_cxx() { [ "$1" = native ] && echo g++ || target_cxx "${1%-*}"; }
# The sanitizer runtimes are shared libraries of the target's sysroot
# (QEMU_LD_PREFIX below); everything else links statically.
config_flags() {
  case "$1" in
    native) ;;
    *-portable) echo -static -DVORN_PORTABLE ;;
    linux-s390x-sanitize) echo "$SANITIZE" | sed -e 's/address,//' ;;
    *-sanitize) echo "$SANITIZE" ;;
    *) echo -static ;;
  esac
}
# What "checked" adds: the precondition checks and assertions.
config_checked() {
  case "$1" in *-sanitize) ;; *) echo "$CHECKED" ;; esac
}
configs=(native)
for t in "${TARGETS[@]}"; do
  for form in $(target_forms "$t"); do configs+=("$t-$form"); done
done

add_jobs() {
  local c="$1" cxx flags dir checked
  cxx="$(config_cxx "$c")"
  flags="$(config_flags "$c")"
  checked="$(config_checked "$c")"
  dir="$WORK/$c"
  mkdir -p "$dir"
  local i=0
  # The records under the sanitizers come from the native sanitizer run.
  [[ "$c" = *-sanitize ]] || for b in "${BUILDS[@]}"; do
    job "$dir/entry_points_$i.exe" "$cxx $CHECK_FLAGS $flags '-DVORN_CHECK_BUILDS=$b' -I $ROOT $ROOT/tests/cpp/entry_points_check.cpp"
    i=$((i + 1))
  done
  [ "$c" = native ] && { add_piz_jobs "$c" "$cxx" "$flags" "$dir"; return; }
  for check in "${CHECKS[@]}"; do
    case "$check" in
      entry_points_check) ;;
      preconditions_check)
        job "$dir/preconditions_checked.exe" "$cxx $CHECK_FLAGS $checked $flags -I $ROOT $ROOT/tests/cpp/$check.cpp"
        [[ "$c" = *-sanitize ]] ||
          job "$dir/preconditions_unchecked.exe" "$cxx $CHECK_FLAGS $flags -I $ROOT $ROOT/tests/cpp/$check.cpp" ;;
      *) job "$dir/$check.exe" "$cxx $CHECK_FLAGS $checked $flags -I $ROOT $ROOT/tests/cpp/$check.cpp" ;;
    esac
  done
  add_piz_jobs "$c" "$cxx" "$flags" "$dir"
}
# The decoder's core, the corpus driver and the fuzz target without
# libFuzzer (its code is not held to the decoder's warnings), one object per
# source, compiled with everything else; linked in a second pass.
add_piz_jobs() {
  local c="$1" cxx="$2" flags="$3" dir="$4" core="" f
  local fuzz_flags="$STD -O2 $GNU_FLAGS $flags -c -I $ROOT -I $ROOT/piz -I $ROOT/piz/fuzz"
  for f in $PIZ_CORE; do
    job "$dir/piz_${f%.cpp}.o" "$cxx $PIZ_FLAGS $flags -c -I $ROOT $ROOT/piz/$f"
    core="$core $dir/piz_${f%.cpp}.o"
  done
  job "$dir/piz_corpus.o" "$cxx $PIZ_FLAGS $flags -c -I $ROOT $ROOT/piz/tools/piz_corpus.cpp"
  for f in tools/fuzz_replay fuzz/fuzz_piz fuzz/reference_huffman; do
    job "$dir/${f#*/}.o" "$cxx $fuzz_flags $ROOT/piz/$f.cpp"
  done
  echo "$dir/piz_corpus.exe	$cxx $flags $dir/piz_corpus.o $core" >> "$WORK/links"
  echo "$dir/fuzz_replay.exe	$cxx $flags $dir/fuzz_replay.o $dir/fuzz_piz.o $dir/reference_huffman.o $core" >> "$WORK/links"
}
: > "$WORK/links"
for c in "${configs[@]}"; do add_jobs "$c"; done
cat "$JOBFILE" >> "$JOBFILE.long" && mv "$JOBFILE.long" "$JOBFILE"

# A job: compile into OUTPUT (log beside it); "built" or "failed" marker.
run_jobs() {
  # shellcheck disable=SC2016
  tr '\n' '\0' < "$1" | xargs -0 -P "$JOBS" -n 1 bash -c '
    out="${1%%	*}"; cmd="${1#*	}"
    rm -f "$out" "$out.failed"
    if eval "$cmd -o \"$out\"" > "$out.log" 2>&1; then : ; else touch "$out.failed"; fi' _
}

start=$SECONDS
echo "== building for native x86-64 and ${TARGETS[*]} ($(wc -l < "$JOBFILE") compile jobs, $JOBS at a time)"
run_jobs "$JOBFILE" &
build_pid=$!

# Meanwhile: the PIZ corpus, from the fuzz seeds and the PIZ tests.
echo "== writing the PIZ corpus (the PIZ tests against the installed vorn_piz, the fuzz seeds)"
rm -rf "$WORK/seeds"
corpus_ok=1
if ! { "$PY" "$ROOT/piz/fuzz/make_seeds.py" "$WORK/seeds" &&
       "$PY" "$ROOT/piz/tools/make_corpus.py" "$WORK/corpus.bin" "$WORK/seeds" "$WORK/expected.txt"; } > "$WORK/corpus.log" 2>&1; then
  corpus_ok=0
  echo "writing the corpus failed; the end of $WORK/corpus.log:"
  tail -n 30 "$WORK/corpus.log"
else
  tail -n 1 "$WORK/corpus.log"
fi
wait "$build_pid"
run_jobs "$WORK/links"
echo "   built in $((SECONDS - start)) s"

# ---- Running.
failed_build() {  # the compiler's output for a program that did not build
  echo "   $1 did not build:"
  head -n 20 "$1.log" | sed 's/^/     /'
}

# Lines equal, a carriage return before each newline aside; else the first that differs.
same_lines() {
  if tr -d '\r' < "$1" | cmp -s - "$2"; then return 0; fi
  local n
  n="$(tr -d '\r' < "$1" | cmp - "$2" 2>&1 | sed -n -e 's/.* line \([0-9]*\)$/\1/p')"
  echo "   $1 differs from $2${n:+ from line $n}:"
  echo "     got:      $(tr -d '\r' < "$1" | sed -n "${n:-1}p" | cut -c1-300)"
  echo "     expected: $(sed -n "${n:-1}p" "$2" | cut -c1-300)"
  return 1
}
# native references: the entry-point records and the corpus lines.
native_ok=1
nat="$WORK/native"
: > "$nat/records.jsonl"
for i in "${!BUILDS[@]}"; do
  exe="$nat/entry_points_$i.exe"
  if [ ! -x "$exe" ]; then failed_build "$exe"; native_ok=0; continue; fi
  (cd "$nat" && VORN_ENTRY_POINTS_OUT=part.jsonl "$exe" > /dev/null && cat part.jsonl >> records.jsonl) || native_ok=0
done
FUZZ_INPUTS=()
if [ -x "$nat/piz_corpus.exe" ] && [ -x "$nat/fuzz_replay.exe" ] && [ "$corpus_ok" = 1 ]; then
  "$nat/piz_corpus.exe" "$WORK/corpus.bin" > "$nat/piz.txt" 2> "$nat/piz.err" || native_ok=0
  # The native lines are those of the installed module, so that the driver is right too.
  same_lines "$nat/piz.txt" "$WORK/expected.txt" || { echo "   the native driver disagrees with vorn_piz"; native_ok=0; }
  FUZZ_INPUTS=("$WORK"/seeds/* "$ROOT"/piz/fuzz/regressions/*)
  "$nat/fuzz_replay.exe" "${FUZZ_INPUTS[@]}" > /dev/null 2> "$nat/fuzz.err" || native_ok=0
  grep '^restart:' "$nat/fuzz.err" > "$nat/restart.txt" || native_ok=0
else
  native_ok=0
fi
[ "$native_ok" = 1 ] || echo "   the native reference failed: nothing can be compared"

# Runs a target's program: runner, then the program and its arguments.
export WINEDEBUG=-all WINEPREFIX="$WORK/wine-prefix"
# qemu finds the sanitizer runtimes in the sysroot; LeakSanitizer stops the
# process's threads in a way qemu-user does not offer (leaks are looked for
# in the native sanitizer run).
export ASAN_OPTIONS=detect_leaks=0
run_on() {
  local t="$1"
  shift
  QEMU_LD_PREFIX="/usr/$(target_triple "$t")" timeout 300 "$(target_runner "$t")" "$@"
}
# The first time Wine starts it makes its prefix (some seconds).
for t in "${TARGETS[@]}"; do
  if [ "$t" = windows-x86_64 ]; then run_on "$t" cmd /c exit > /dev/null 2>&1 || true; fi
done

status=0
record_counts() {
  [ -n "${VORN_PLATFORMS_RECORD:-}" ] || return 0
  printf '{"label": "%s", "passed": %d, "failed": %d, "skipped": 0}\n' "$1" "$2" "$3" >> "$VORN_PLATFORMS_RECORD"
}
# One target's runs; its report goes to $WORK/$t.report, its counts to $WORK/$t.counts.
run_target() {
  local t="$1" passed=0 failed=0 form dir check exe out ok i c u aliased
  pass() { passed=$((passed + 1)); }
  fail() { failed=$((failed + 1)); echo "   $t ($form): $1"; }
  for form in $(target_forms "$t"); do
    dir="$WORK/$t-$form"
    for check in "${CHECKS[@]}"; do
      case "$check" in
        entry_points_check)
          [ "$form" = sanitize ] && continue
          ok=1
          : > "$dir/records.jsonl"
          for i in "${!BUILDS[@]}"; do
            exe="$dir/entry_points_$i.exe"
            if [ ! -x "$exe" ]; then failed_build "$exe"; ok=0; continue; fi
            out="$(cd "$dir" && VORN_ENTRY_POINTS_OUT=part.jsonl run_on "$t" "$exe" 2>&1 | tr -d '\r')"
            if [ "$out" != ok ]; then echo "   ${BUILDS[$i]}: $out" | head -n 20; ok=0; continue; fi
            cat "$dir/part.jsonl" >> "$dir/records.jsonl"
          done
          [ "$ok" = 1 ] && [ "$native_ok" = 1 ] && same_lines "$dir/records.jsonl" "$nat/records.jsonl" || ok=0
          if [ "$ok" = 1 ]; then pass; else fail "entry-point records ($(wc -l < "$dir/records.jsonl") lines) not as native"; fi ;;
        preconditions_check)
          # Evaluated once where checked, never elsewhere; a product into its
          # own operand ends a checked build with the place and condition.
          c="$dir/preconditions_checked.exe" u="$dir/preconditions_unchecked.exe" ok=1
          [ "$form" = sanitize ] && u="$WORK/$t-gnu/preconditions_unchecked.exe"
          for exe in "$c" "$u"; do [ -x "$exe" ] || { failed_build "$exe"; ok=0; }; done
          if [ "$ok" = 1 ]; then
            [ "$(run_on "$t" "$c" | tr -d '\r')" = 1 ] && [ "$(run_on "$t" "$u" | tr -d '\r')" = 0 ] || ok=0
            aliased="$(run_on "$t" "$c" aliased 2>&1)" && ok=0
            echo "$aliased" | tr -d '\r' | grep -q 'ga/products\.hpp:[0-9]*: precondition failed: &result != &A' || ok=0
            echo "$aliased" | grep -q survived && ok=0
          fi
          if [ "$ok" = 1 ]; then pass; else fail "$check"; fi ;;
        *)
          exe="$dir/$check.exe"
          if [ ! -x "$exe" ]; then failed_build "$exe"; fail "$check"; continue; fi
          out="$(run_on "$t" "$exe" 2>&1 | tr -d '\r')"
          if [ "$out" = ok ]; then pass; else echo "$out" | head -n 20 | sed 's/^/     /'; fail "$check"; fi ;;
      esac
    done
    exe="$dir/piz_corpus.exe"
    rm -f "$dir/piz.txt"
    if [ -x "$exe" ] && [ "$corpus_ok" = 1 ] &&
       run_on "$t" "$exe" "$WORK/corpus.bin" > "$dir/piz.txt" 2> "$dir/piz.err" &&
       [ "$native_ok" = 1 ] && same_lines "$dir/piz.txt" "$nat/piz.txt"; then
      pass
    else
      [ -x "$exe" ] || failed_build "$exe"
      fail "PIZ corpus ($(wc -l < "$dir/piz.txt" 2>/dev/null || echo 0) of $(wc -l < "$nat/piz.txt" 2>/dev/null || echo 0) chunks) not as native"
    fi
    # The fuzz inputs: the decoder agrees with the reference there, and its
    # fast reader gives up on the same blocks as natively.
    exe="$dir/fuzz_replay.exe"
    if [ ! -x "$exe" ]; then
      failed_build "$exe"
      fail "fuzz replay"
    else
      out="$(run_on "$t" "$exe" "${FUZZ_INPUTS[@]}" 2> "$dir/fuzz.err" | tr -d '\r')"
      grep '^restart:' "$dir/fuzz.err" | tr -d '\r' > "$dir/restart.txt"
      if [ "$out" = ok ] && [ "$native_ok" = 1 ] && same_lines "$dir/restart.txt" "$nat/restart.txt"; then
        pass
      else
        head -n 20 "$dir/fuzz.err" | sed 's/^/     /'
        fail "fuzz replay"
      fi
    fi
  done
  echo "$passed $failed" > "$WORK/$t.counts"
}
# The targets run at once; their reports follow in order.
run_start=$SECONDS
for t in "${TARGETS[@]}"; do
  rm -f "$WORK/$t.counts"
  run_target "$t" > "$WORK/$t.report" 2>&1 &
done
wait
for t in "${TARGETS[@]}"; do
  cat "$WORK/$t.report"
  read -r passed failed < "$WORK/$t.counts" 2>/dev/null || { passed=0 failed=1; }
  echo "$t: $passed passed, $failed failed"
  record_counts "$t" "$passed" "$failed"
  [ "$failed" -eq 0 ] || status=1
done
echo "   ran in $((SECONDS - run_start)) s; all in $((SECONDS - start)) s"
exit "$status"
