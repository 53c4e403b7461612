#!/usr/bin/env bash
# JSON reader benchmark: parses every line of a large synthetic JSON Lines file and
# prints our reader's time side by side with `wc -l` and Python's json module, all
# measured in the same run on the same file (read from the page cache).
#
# Usage: bench/run_json_bench.sh [SIZE_MB]     (default 300)
# Environment: BUILD_DIR (default <repo>/build-bench), JOBS (default 2), DATA_DIR,
#              PY_RUNS (runs of the Python reference, default 3).
# Every command is run several times and its fastest run is reported.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MB="${1:-300}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-bench}"
PY_RUNS="${PY_RUNS:-3}"
FAST_RUNS=3
BUILD_TYPE="${BUILD_TYPE:-Release}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"
DRIVER="$BUILD_DIR/bench/json_parse_bench"

build_targets json_parse_bench

# Python reference: the same splitting, stripping and blank-line skipping.
PY_PARSE='
import json, sys
lines = errors = 0
with open(sys.argv[1], "rb", buffering=1 << 24) as f:
    for raw in f:
        s = raw.strip(b" \t\n\r\v\f")
        if not s:
            continue
        lines += 1
        try:
            json.loads(s)
        except ValueError:
            errors += 1
print(lines, errors)
'

# Warm the page cache so that every contender reads from memory.
cat "$DATA" >/dev/null
BYTES=$(stat -c %s "$DATA")
MB=$(awk -v b="$BYTES" 'BEGIN { printf "%.1f", b / 1e6 }')

echo "== file: $DATA ($MB MB)"
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

# wc -l, best of FAST_RUNS
wc_best=""
for _ in $(seq "$FAST_RUNS"); do
    t0=$(now_ns); wc_lines=$(wc -l <"$DATA"); t1=$(now_ns)
    wc_best=$(min "$wc_best" "$(secs "$t0" "$t1")")
done

# our driver, best of FAST_RUNS: whole process (wall) and parse only (its own clock)
ours_wall=""; ours_parse=""
for _ in $(seq "$FAST_RUNS"); do
    t0=$(now_ns); out=$("$DRIVER" "$DATA"); t1=$(now_ns)
    ours_wall=$(min "$ours_wall" "$(secs "$t0" "$t1")")
    read -r _ ours_lines _ ours_errors _ _ _ parse_s _ _ <<<"$out"
    ours_parse=$(min "$ours_parse" "$parse_s")
done

# Python's json module
py_best=""
for _ in $(seq "$PY_RUNS"); do
    t0=$(now_ns); py_out=$(python3 -c "$PY_PARSE" "$DATA"); t1=$(now_ns)
    py_best=$(min "$py_best" "$(secs "$t0" "$t1")")
done
read -r py_lines py_errors <<<"$py_out"

rate() { awk -v mb="$MB" -v s="$1" 'BEGIN { printf "%.1f", (s > 0) ? mb / s : 0 }'; }

echo
printf '%-34s %10s %8s %9s %9s %6s\n' "command" "lines" "errors" "seconds" "MB/s" "runs"
printf '%-34s %10s %8s %9s %9s %6s\n' "----------------------------------" "----------" "--------" "---------" "---------" "------"
printf '%-34s %10s %8s %9s %9s %6s\n' "wc -l" "$wc_lines" "-" "$wc_best" "$(rate "$wc_best")" "best/$FAST_RUNS"
printf '%-34s %10s %8s %9s %9s %6s\n' "json_parse_bench (parse loop)" "$ours_lines" "$ours_errors" "$ours_parse" "$(rate "$ours_parse")" "best/$FAST_RUNS"
printf '%-34s %10s %8s %9s %9s %6s\n' "json_parse_bench (whole process)" "$ours_lines" "$ours_errors" "$ours_wall" "$(rate "$ours_wall")" "best/$FAST_RUNS"
printf '%-34s %10s %8s %9s %9s %6s\n' "python3 json.loads" "$py_lines" "$py_errors" "$py_best" "$(rate "$py_best")" "best/$PY_RUNS"
echo
echo "ours vs python: $(ratio "$py_best" "$ours_parse")x faster (parse loop), $(ratio "$py_best" "$ours_wall")x faster (whole process)"
echo "ours vs wc -l:  $(ratio "$ours_parse" "$wc_best")x the time of wc -l (parse loop), $(ratio "$ours_wall" "$wc_best")x (whole process)"
if [[ "$ours_lines" != "$py_lines" || "$ours_errors" != "$py_errors" ]]; then
    echo "WARNING: line or error counts differ between our reader and Python" >&2
fi
