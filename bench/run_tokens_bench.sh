#!/usr/bin/env bash
# Token counting benchmark: the message texts of a generated dataset (about 300 MB by
# default), gathered by the counting rule, counted on one thread by our tokenizer
# (tokens_bench) and by the npm tiktoken package (scripts/reference_token_counts.cjs) on
# the same texts in the same run, for o200k_base and cl100k_base. Prints both times, the
# ratio and both token totals, which must be equal (the script fails when they are not).
# Each clock runs over the counting alone: reading the file and the texts is left out.
#
# Usage: bench/run_tokens_bench.sh [SIZE_MB]     (default 300)
# Environment: BUILD_DIR (default <repo>/build-bench), JOBS (default 2), DATA_DIR
#              (default /tmp/kestrune-bench; the file is made once there), RUNS (passes
#              of each side, the fastest reported; default 1).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MB="${1:-300}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
RUNS="${RUNS:-1}"
ENCODINGS=(o200k_base cl100k_base)
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"

command -v node >/dev/null || { echo "node is needed for the reference run" >&2; exit 2; }
[[ -f "$ROOT/node_modules/tiktoken/package.json" ]] || { echo "node_modules/tiktoken is missing: run scripts/install_deps.sh" >&2; exit 2; }
build_targets tokens_bench
DRIVER="$BUILD_DIR/bench/tokens_bench"
TEXTS="$(mktemp "${TMPDIR:-/tmp}/kestrune-token-texts.XXXXXX")"
trap 'rm -f "$TEXTS"' EXIT

echo "== file: $DATA, $(($(stat -c %s "$DATA") / 1000000)) MB"
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown); node $(node --version), tiktoken $(node -p "require('$ROOT/node_modules/tiktoken/package.json').version")"

ours="$("$DRIVER" "$DATA" "$TEXTS" "${ENCODINGS[@]}" --runs "$RUNS")"
read -r _ texts _ text_bytes _ lines <<<"$(head -n 1 <<<"$ours")"
echo "== $texts message texts, $((text_bytes / 1000000)) MB of text, from $lines lines"
echo
printf '%-12s %14s %14s %10s %10s %8s\n' "encoding" "ours tokens" "ref tokens" "ours s" "ref s" "ref/ours"
printf '%-12s %14s %14s %10s %10s %8s\n' "------------" "--------------" "--------------" "----------" "----------" "--------"
status=0
for encoding in "${ENCODINGS[@]}"; do
    read -r _ _ _ ours_tokens _ ours_s <<<"$(grep "^encoding $encoding " <<<"$ours")"
    ref_s=""
    for _ in $(seq "$RUNS"); do
        read -r _ ref_tokens _ s <<<"$(node "$ROOT/scripts/reference_token_counts.cjs" "$encoding" "$TEXTS" --total)"
        ref_s=$(min "$ref_s" "$s")
    done
    printf '%-12s %14s %14s %10s %10s %8s\n' "$encoding" "$ours_tokens" "$ref_tokens" "$ours_s" "$ref_s" "$(ratio "$ref_s" "$ours_s")"
    if [[ "$ours_tokens" != "$ref_tokens" ]]; then
        echo "MISMATCH: $encoding totals differ" >&2
        status=1
    fi
done
echo
echo "ref/ours above 1: ours is that many times faster than the npm tiktoken package, one thread each (best of $RUNS)"
exit "$status"
