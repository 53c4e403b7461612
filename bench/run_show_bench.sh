#!/usr/bin/env bash
# `kestrune-cli show` of the second line of a file whose second line holds one 100 MB
# assistant message: wall time and peak memory, beside `wc -l` of the file and a copy
# of it (`cp` + `sync`), all measured in the same run with the page cache warm.
#
# Usage: bench/run_show_bench.sh [LINE_MB]     (default 100)
# Environment: BUILD_DIR (default <repo>/build; kestrune-cli must be built there),
#              DATA_DIR (default /tmp/kestrune-bench; the file is made once there),
#              RUNS (default 3; the best time of each command is reported, and the
#              largest peak memory of ours).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LINE_MB="${1:-100}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-3}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_long_line "$LINE_MB")"
CLI="$BUILD_DIR/bin/kestrune-cli"

[[ -x "$CLI" ]] || { echo "kestrune-cli not built in $BUILD_DIR" >&2; exit 1; }
COPY="$(mktemp "$DATA_DIR/show_bench_copy.XXXXXX")"
trap 'rm -f "$COPY"' EXIT

cat "$DATA" >/dev/null
echo "== file: $DATA ($(awk -v b="$(stat -c %s "$DATA")" 'BEGIN { printf "%.1f", b / 1e6 }') MB)"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

show_best=""; show_mb=""; wc_best=""; cp_best=""
for _ in $(seq "$RUNS"); do
    read -r s mb < <(time_and_rss "$CLI" show "$DATA" 1)
    show_best=$(min "$show_best" "$s")
    show_mb=$(awk -v a="$show_mb" -v b="$mb" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }')
    wc_best=$(min "$wc_best" "$(best_time 1 wc -l "$DATA")")
    cp_best=$(min "$cp_best" "$(cp_sync_time "$DATA" "$COPY")")
    rm -f "$COPY"
done
out_mb=$("$CLI" show "$DATA" 1 | wc -c | awk '{ printf "%.0f", $1 / 1e6 }')

echo "wc -l FILE:               ${wc_best} s"
echo "cp FILE + sync:           ${cp_best} s"
echo "kestrune-cli show FILE 1: ${show_best} s, ${show_mb} MB peak, ${out_mb} MB written" \
     "($(ratio "$show_best" "$cp_best")x cp + sync, $(ratio "$show_best" "$wc_best")x wc -l; goal < 2 s, < 500 MB)"
