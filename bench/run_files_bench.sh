#!/usr/bin/env bash
# Files-layer benchmark: the scan, reopening from the disk cache, the search loop, a
# line rewrite and row summaries on a large generated file, each figure printed beside
# a reference command measured in the same run on the same file (page cache warm).
#
# Usage: bench/run_files_bench.sh [SIZE_MB]      (default 1100, i.e. over 1 GB)
# Environment: BUILD_DIR (default <repo>/build-files-bench), JOBS (default 2),
#              DATA_DIR (default /tmp/kestrune-bench; the file is made once there),
#              TERM_RARE (search term; default "invoice summary", in about 0.25 % of
#              the lines), PY_SCAN=1 to also time a scan with Python's json module.
# Fast commands run several times and their best run is reported.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MB="${1:-1100}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-files-bench}"
TERM_RARE="${TERM_RARE:-invoice summary}"
RUNS=3
BUILD_TYPE="${BUILD_TYPE:-Release}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"
WORK="$DATA_DIR/work_copy.jsonl"
DRIVER="$BUILD_DIR/bench/files_bench"

build_targets files_bench
HOME_DIR="$(mktemp -d)"
trap 'rm -f "$WORK"; rm -rf "$HOME_DIR"' EXIT
# The driver's disk cache goes to a temporary home, never the user's.
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"

cat "$DATA" >/dev/null
BYTES=$(stat -c %s "$DATA")
MB=$(awk -v b="$BYTES" 'BEGIN { printf "%.1f", b / 1e6 }')
rate() { awk -v mb="$MB" -v s="$1" 'BEGIN { printf "%.1f", (s > 0) ? mb / s : 0 }'; }

echo "== file: $DATA ($MB MB)"
echo "== machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

# Scan with both validators beside wc -l.
wc_best=""
for _ in $(seq "$RUNS"); do
    t0=$(now_ns); lines=$(wc -l <"$DATA"); t1=$(now_ns)
    wc_best=$(min "$wc_best" "$(secs "$t0" "$t1")")
done
wc_cpu=$( { /usr/bin/time -f "%U %S" wc -l "$DATA" >/dev/null; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }')
scan_best=""; scan_rss=""; scan_out=""; scan_cpu=""
for _ in $(seq "$RUNS"); do
    scan_out=$("$DRIVER" scan "$DATA")
    scan_best=$(min "$scan_best" "$(field seconds <<<"$scan_out")")
    scan_cpu=$(min "$scan_cpu" "$(field cpu_seconds <<<"$scan_out")")
    scan_rss=$(field maxrss_kb <<<"$scan_out")
done
scan_lines=$(field lines <<<"$scan_out")
index_mb=$(awk -v b="$(field index_bytes <<<"$scan_out")" 'BEGIN { printf "%.1f", b / 1048576 }')
rss_mb=$(awk -v k="$scan_rss" 'BEGIN { printf "%.1f", k / 1024 }')
empty=$(mktemp); base_rss=$(field maxrss_kb <<<"$("$DRIVER" scan "$empty")"); rm -f "$empty"
base_mb=$(awk -v k="$base_rss" 'BEGIN { printf "%.1f", k / 1024 }')
over_mb=$(awk -v r="$rss_mb" -v i="$index_mb" 'BEGIN { printf "%.1f", r - i }')
scan_1t=$(field seconds <<<"$("$DRIVER" scan "$DATA" 1)")

py_note="not run (PY_SCAN=1 to run)"
if [[ "${PY_SCAN:-0}" == "1" ]]; then
    PY_SCAN_CODE='
import json, sys
counts = {}; lines = 0; bad = 0
with open(sys.argv[1], "rb", buffering=1 << 24) as f:
    for raw in f:
        s = raw.strip(b" \t\n\r\v\f")
        if not s:
            continue
        lines += 1
        try:
            v = json.loads(s.decode("utf-8", "replace"))
        except ValueError:
            bad += 1
            continue
        if isinstance(v, dict) and isinstance(v.get("metadata"), dict):
            for k in v["metadata"]:
                counts[k] = counts.get(k, 0) + 1
print(lines, bad)
'
    t0=$(now_ns); python3 -c "$PY_SCAN_CODE" "$DATA" >/dev/null; t1=$(now_ns)
    py_s=$(secs "$t0" "$t1")
    py_note="$py_s s, $(ratio "$py_s" "$wc_best")x wc -l (parse and metadata keys only)"
fi

# Reopening from the disk cache.
reopen_out=$("$DRIVER" reopen "$DATA" 5)

# Search for a rare term beside grep -c -i.
grep_best=""
for _ in $(seq "$RUNS"); do
    t0=$(now_ns); grep_count=$(grep -c -i -- "$TERM_RARE" "$DATA" || true); t1=$(now_ns)
    grep_best=$(min "$grep_best" "$(secs "$t0" "$t1")")
done
search_best=""; search_out=""
for _ in $(seq "$RUNS"); do
    search_out=$("$DRIVER" search "$DATA" "$TERM_RARE")
    search_best=$(min "$search_best" "$(field seconds <<<"$search_out")")
done

# Rewriting the middle line beside cp + sync of the same file.
t0=$(now_ns); cp "$DATA" "$WORK"; sync; t1=$(now_ns)
cp_s=$(secs "$t0" "$t1")
save_out=$("$DRIVER" save "$WORK")
save_s=$(field seconds <<<"$save_out")
rm -f "$WORK"

# Row summaries of 50 random lines.
summary_out=$("$DRIVER" summary "$DATA" 50)

echo
printf '%-40s %-34s %-30s %s\n' "measure" "ours" "reference (same run)" "ratio / goal"
printf '%-40s %-34s %-30s %s\n' "----------------------------------------" "----------------------------------" "------------------------------" "------------------------"
printf '%-40s %-34s %-30s %s\n' "scan, both validators ($scan_lines lines)" "$scan_best s, $(rate "$scan_best") MB/s" "wc -l: $wc_best s, $(rate "$wc_best") MB/s" "$(ratio "$scan_best" "$wc_best")x wc -l (goal <= 5x)"
printf '%-40s %-34s %-30s %s\n' "scan CPU time (all threads, user+sys)" "$scan_cpu s" "wc -l: $wc_cpu s" "$(ratio "$scan_cpu" "$wc_cpu")x wc -l"
printf '%-40s %-34s %-30s %s\n' "scan, one parsing thread" "$scan_1t s, $(rate "$scan_1t") MB/s" "wc -l: $wc_best s" "$(ratio "$scan_1t" "$wc_best")x wc -l"
printf '%-40s %-34s %-30s %s\n' "scan, Python json module" "$py_note" "" ""
printf '%-40s %-34s %-30s %s\n' "scan peak resident memory" "$rss_mb MB (index $index_mb MB)" "empty-file scan: $base_mb MB" "index + $over_mb MB (goal: index + < 64 MB)"
printf '%-40s %-34s %-30s %s\n' "reopen from disk cache" "$(field seconds <<<"$reopen_out") s" "" "$(field ms_per_million_lines <<<"$reopen_out") ms per million lines (goal < 100)"
printf '%-40s %-34s %-30s %s\n' "search \"$TERM_RARE\" ($(field matches <<<"$search_out") lines)" "$search_best s, $(rate "$search_best") MB/s" "grep -c -i: $grep_best s ($grep_count)" "$(ratio "$search_best" "$grep_best")x grep"
printf '%-40s %-34s %-30s %s\n' "save_raw_line, middle line" "$save_s s" "cp + sync: $cp_s s" "$(ratio "$save_s" "$cp_s")x cp + sync"
printf '%-40s %-34s %-30s %s\n' "load_summary, 50 random lines" "$(field us_per_line <<<"$summary_out") us per line" "" ""
