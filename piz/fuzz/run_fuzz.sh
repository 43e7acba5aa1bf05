#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for the given seconds (default 60)
# from seeds made of real PIZ chunks and of long-code tables (make_seeds.py).
# Needs clang (scripts/clang.sh installs it where it is missing) and, for the
# seeds, the project's .venv (run scripts/test.sh once).
# The output ends with libFuzzer's final statistics and the target's line
# "restart: N of M blocks decoded by the exact reader (P%), ...".
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
SECONDS_TO_RUN="${1:-60}"
WORK="${VORN_FUZZ_DIR:-$ROOT/build/fuzz}"
mkdir -p "$WORK/corpus"
source "$ROOT/scripts/clang.sh"
ensure_clang
# The decoder core's sources: the set(VORN_PIZ_CORE_SOURCES ...) list of piz/sources.cmake.
CORE=()
for f in $(sed -e 's/#.*//' "$ROOT/piz/sources.cmake" | tr '\n' ' ' |
           sed -n -e 's/.*set( *VORN_PIZ_CORE_SOURCES\([^)]*\)).*/\1/p'); do
  CORE+=("$ROOT/piz/$f")
done
[ "${#CORE[@]}" -gt 0 ] || { echo "no VORN_PIZ_CORE_SOURCES list in piz/sources.cmake" >&2; exit 1; }
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$ROOT" -I"$ROOT/piz" -I"$HERE" \
  "$HERE/fuzz_piz.cpp" "${CORE[@]}" "$HERE/reference_huffman.cpp" \
  -o "$WORK/fuzz_piz"
"$ROOT/.venv/bin/python" "$HERE/make_seeds.py" "$WORK/seeds"
cd "$WORK"
./fuzz_piz -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -rss_limit_mb=4096 \
  -print_final_stats=1 corpus seeds "$HERE/regressions" 2>&1 | tail -25
