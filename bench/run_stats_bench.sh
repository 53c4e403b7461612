#!/usr/bin/env bash
# Statistics benchmark: `kestrune-cli stats` (the scan for the failing lines, then the
# statistics pass on two workers: every line parsed and every message's tokens counted)
# beside `kestrune-cli scan` and `wc -l` of the same file, in the same run with the page
# cache warm. Prints each time, the ratios, and the lines each counted.
#
# Usage: bench/run_stats_bench.sh
# Environment: see bench_lib.sh (BUILD_DIR, JOBS, DATA_DIR); LINES (default 10000000:
#              the ten-million-line file of gen_short_lines.py), DATA (another file
#              instead, e.g. one made by gen_dataset.py), RUNS (default 1).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

LINES="${LINES:-10000000}"
RUNS="${RUNS:-1}"
DATA="${DATA:-}"
[[ -n "$DATA" ]] || DATA="$(ensure_data "short_${LINES}.jsonl" gen_short_lines.py "$LINES")"
[[ -f "$BENCH_ROOT/node_modules/tiktoken/package.json" ]] || { echo "node_modules/tiktoken is missing: run scripts/install_deps.sh" >&2; exit 2; }

build_targets kestrune-cli
CLI="$BUILD_DIR/bin/kestrune-cli"
[[ -x "$CLI" ]] || CLI=$(find "$BUILD_DIR" -name kestrune-cli -type f -perm -u+x | head -n 1)

echo "== file: $DATA, $(($(stat -c %s "$DATA") / 1000000)) MB; warming the page cache"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git -C "$BENCH_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
cat "$DATA" >/dev/null

wc_lines=$(wc -l <"$DATA")
wc_s=$(best_time "$RUNS" wc -l "$DATA")
scan_s=$(best_time "$RUNS" "$CLI" scan "$DATA")
stats_s=""
stats_out=""
for _ in $(seq "$RUNS"); do
    t0=$(now_ns)
    stats_out="$("$CLI" stats "$DATA" 2>/dev/null)"
    t1=$(now_ns)
    stats_s=$(min "$stats_s" "$(secs "$t0" "$t1")")
done
read -r stats_lines stats_tokens <<<"$(python3 -c 'import json, sys; t = json.load(sys.stdin)["totals"]; print(t["lines"], t["tokens"])' <<<"$stats_out")"

echo
printf '%-34s %12s %12s %14s\n' "command" "seconds" "lines" "ratio to wc -l"
printf '%-34s %12s %12s %14s\n' "wc -l" "$wc_s" "$wc_lines" "1.00"
printf '%-34s %12s %12s %14s\n' "kestrune-cli scan" "$scan_s" "$wc_lines" "$(ratio "$scan_s" "$wc_s")"
printf '%-34s %12s %12s %14s\n' "kestrune-cli stats (o200k_base)" "$stats_s" "$stats_lines" "$(ratio "$stats_s" "$wc_s")"
echo
echo "stats / scan: $(ratio "$stats_s" "$scan_s"); $stats_tokens tokens counted (best of $RUNS)"
