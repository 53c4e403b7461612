#!/usr/bin/env bash
# Keyword search benchmark: the table's background search over a generated dataset of
# about 1.1 GB, each term beside `grep -c -i TERM FILE` run in the same session.
#
# Usage: bench/run_search_bench.sh [TERM...]   (default: a rare and a common term)
# Environment: BUILD_DIR (default <repo>/build-search-bench), JOBS (default 2),
#              DATA_DIR (default /tmp/kestrune-bench; the file is made once there),
#              SIZE_MB (default 1100), DATA (default the generated file).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-search-bench}"
JOBS="${JOBS:-2}"
DATA_DIR="${DATA_DIR:-/tmp/kestrune-bench}"
SIZE_MB="${SIZE_MB:-1100}"
# DATA names another file to search (e.g. short_10000000.jsonl from gen_short_lines.py).
DATA="${DATA:-$DATA_DIR/mixed_${SIZE_MB}mb.jsonl}"
if [[ $# -gt 0 ]]; then
    TERMS=("$@")
else
    # "zebra" never occurs in the generated text, "museum" is one of its words, "the"
    # is in nearly every line (every line is then parsed).
    TERMS=(zebra museum the)
fi

mkdir -p "$DATA_DIR"
if [[ ! -s "$DATA" && "$DATA" == */mixed_*mb.jsonl ]]; then
    echo "== generating $DATA"
    python3 "$ROOT/bench/gen_dataset.py" "$DATA.tmp" "$SIZE_MB"
    mv "$DATA.tmp" "$DATA"
fi

echo "== building search_bench (RelWithDebInfo) in $BUILD_DIR"
BUILD_LOG="$(mktemp)"
trap 'rm -f "$BUILD_LOG"' EXIT
# A build folder that exists already is used as it is configured.
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    CONFIGURE=(cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_BUILD_TESTS=OFF)
else
    CONFIGURE=(true)
fi
if ! { "${CONFIGURE[@]}" && cmake --build "$BUILD_DIR" -j "$JOBS" --target search_bench; } >"$BUILD_LOG" 2>&1; then
    cat "$BUILD_LOG" >&2
    echo "build failed" >&2
    exit 1
fi

echo "== file: $DATA, $(($(stat -c %s "$DATA") / 1000000)) MB; warming the page cache"
cat "$DATA" >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
"$BUILD_DIR/bench/search_bench" "$DATA" "${TERMS[@]}"
for term in "${TERMS[@]}"; do
    start=$(date +%s.%N)
    count=$(grep -c -i -- "$term" "$DATA" || true)
    end=$(date +%s.%N)
    printf 'grep -c -i %-11s %10s lines   %8.3f s\n' "$term" "$count" "$(echo "$end - $start" | bc)"
done
