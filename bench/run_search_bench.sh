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
DATA_DIR="${DATA_DIR:-/tmp/kestrune-bench}"
SIZE_MB="${SIZE_MB:-1100}"
# DATA names another file to search (e.g. short_10000000.jsonl from gen_short_lines.py).
DATA="${DATA:-}"
if [[ $# -gt 0 ]]; then
    TERMS=("$@")
else
    # "zebra" never occurs in the generated text, "museum" is one of its words, "the"
    # is in nearly every line (every line is then parsed).
    TERMS=(zebra museum the)
fi
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
[[ -n "$DATA" ]] || DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"

build_targets search_bench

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
