#!/usr/bin/env bash
# Every speed and memory figure of the application at ten million lines, each printed
# beside its reference command measured in the same run (page cache warm):
#   window: first opening (scan) and reopening from the disk cache of a 10-million-line
#           file, memory, the save of the per-file UI state;
#   files:  the disk cache's bytes per line, the scan beside `wc -l`, the search (the
#           window's and `kestrune-cli search`) beside `grep -c -i` on a 300 MB mixed
#           file and on the 10-million-line file, each with the lines it counted, one
#           line of a 1 GB file saved beside `cp` + `sync`;
#   cli:    `kestrune-cli show` of a 100 MB line.
#
# Usage: bench/run_all.sh
# Environment: see bench_lib.sh (BUILD_DIR, JOBS, DATA_DIR); LINES (default 10000000),
#              MIXED_MB (default 300), RUNS (default 3, fast commands keep their best),
#              QT_QPA_PLATFORM (default offscreen).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

LINES="${LINES:-10000000}"
MIXED_MB="${MIXED_MB:-300}"
RUNS="${RUNS:-3}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# gen_dataset.py writes "the" into every line, "ünïcödé" into one in 20, "water" into
# one in 100, "ünïcödé water" into one in 200 and "zebra" into none.
MIXED_TERMS=(zebra water the "ünïcödé" "ünïcödé water")
SHORT_TERMS=(zebra rain "ünïcödé")

SHORT=$(ensure_data "short_${LINES}.jsonl" gen_short_lines.py "$LINES")
MIXED=$(ensure_data "mixed_${MIXED_MB}mb.jsonl" gen_dataset.py "$MIXED_MB")
LONG=$(ensure_long_line 100)
build_targets ui_bench search_bench files_bench kestrune-cli
BIN="$BUILD_DIR/bench"
CLI="$BUILD_DIR/bin/kestrune-cli"
[[ -x "$CLI" ]] || CLI=$(find "$BUILD_DIR" -name kestrune-cli -type f -perm -u+x | head -n 1)

HOME_DIR="$(mktemp -d)"
WORK="$DATA_DIR/work_copy.jsonl"
trap 'rm -rf "$HOME_DIR"; rm -f "$WORK"' EXIT
# Settings and the disk cache go to a private home.
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"

cat "$SHORT" "$MIXED" "$LONG" >/dev/null
echo "== files: $SHORT ($(($(stat -c %s "$SHORT") / 1000000)) MB), $MIXED ($(($(stat -c %s "$MIXED") / 1000000)) MB), $LONG"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git -C "$BENCH_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

# Window: first opening (writes the disk cache), then a new process reopens from it.
scan_out=$(/usr/bin/time -f "maxrss_kb %M" "$BIN/ui_bench" "$SHORT" scan 2>&1)
ui_scan_ms=$(sed -n 's/^scan: \([0-9.]*\) ms.*/\1/p' <<<"$scan_out")
ui_scan_peak=$(awk '/^maxrss_kb/ { printf "%.0f", $2 / 1024 }' <<<"$scan_out")
open_best=""; open_out=""
for _ in $(seq "$RUNS"); do
    open_out=$("$BIN/ui_bench" "$SHORT" open 100 2>/dev/null)
    open_best=$(min "$open_best" "$(sed -n 's/^open_cached: \([0-9.]*\) ms/\1/p' <<<"$open_out")")
done
open_rss=$(sed -n 's/^rss: \([0-9.]*\) MB.*/\1/p' <<<"$open_out")
window_rss=$(sed -n 's/^rss: .*window before opening \([0-9.]*\) MB.*/\1/p' <<<"$open_out")
state_ms=$(sed -n 's/^state_save: \([0-9.]*\) ms/\1/p' <<<"$open_out")
cache_file=$(ls "$XDG_CONFIG_HOME"/Kestrune/cache/*.cache | head -n 1)
cache_bytes=$(stat -c %s "$cache_file")
t0=$(now_ns); cat "$cache_file" >/dev/null; t1=$(now_ns); cat_cache_ms=$(awk -v s="$(secs "$t0" "$t1")" 'BEGIN { printf "%.0f", s * 1000 }')
index_bytes=$("$BIN/files_bench" scan "$SHORT" | field index_bytes)

# Scans: the command line, and wc -l.
wc_s=$(best_time "$RUNS" wc -l "$SHORT")
cli_scan_s=$(best_time "$RUNS" "$CLI" scan "$SHORT")
# The scan with the two JSON validators alone, as the row was first measured (the
# chat-format and duplicate checks have their own benchmark, run_validators_bench.sh).
cli_scan_json_s=$(best_time "$RUNS" "$CLI" scan "$SHORT" --disable chat_format --disable duplicate)
ui_scan_s=$(awk -v m="$ui_scan_ms" 'BEGIN { printf "%.3f", m / 1000 }')

# Search: the table's background search beside grep -c -i.
search_rows() {
    local file="$1" label="$2"
    shift 2
    # One "search TERM N matches S s R MB/s" line per term, in the order given.
    local out i=0
    out=$("$BIN/search_bench" "$file" "$@" 2>/dev/null | grep '^search ')
    for term in "$@"; do
        i=$((i + 1))
        local line ours matches ref count
        line=$(sed -n "${i}p" <<<"$out")
        ours=$(awk '{ print $(NF - 3) }' <<<"$line")
        matches=$(awk '{ print $(NF - 5) }' <<<"$line")
        # Through a pipe: grep writing to /dev/null stops at the first matching line.
        ref=$(best_time "$RUNS" sh -c 'grep -c -i -- "$1" "$2" | cat' grep "$term" "$file")
        count=$(grep -c -i -- "$term" "$file" || true)
        print_row "search \"$term\", $label ($matches lines)" "$ours s" "grep -c -i: $ref s ($count lines)" "$(ratio "$ours" "$ref")x (goal <= 3x)"
        # The command line's search of the same term, the whole command timed.
        ours=$(best_time "$RUNS" "$CLI" search "$file" "$term")
        matches=$(cli_match_count "$CLI" "$file" "$term")
        print_row "  kestrune-cli search ($matches lines)" "$ours s" "grep -c -i: $ref s ($count lines)" "$(ratio "$ours" "$ref")x"
    done
}

# Show of one 100 MB line.
read -r show_s show_mb < <(time_and_rss "$CLI" show "$LONG" 1)

# One line of the 1 GB file saved, twice, each beside cp + sync of the same file.
save_rows=()
for run in 1 2; do
    cp_s=$(cp_sync_time "$SHORT" "$WORK")
    save_s=$("$BIN/files_bench" save "$WORK" | field seconds)
    rm -f "$WORK"
    save_rows+=("$save_s $cp_s")
done

echo
print_row "measure" "ours" "reference (same run)" "ratio / goal"
print_row "----------------------------------------------------" "------------------------------" "----------------------------------" "--------------------"
print_row "open cached $LINES-line file (ui_bench open)" "$open_best ms" "cat of the disk cache: $cat_cache_ms ms" "goal < 300 ms"
print_row "save of the per-file UI state" "$state_ms ms" "" "goal < 20 ms"
print_row "line index in memory" "$(awk -v b="$index_bytes" -v n="$LINES" 'BEGIN { printf "%.1f", b / n }') bytes per line" "" "goal <= 12"
print_row "disk cache file" "$(awk -v b="$cache_bytes" -v n="$LINES" 'BEGIN { printf "%.1f", b / n }') bytes per line" "$((cache_bytes / 1000000)) MB" "goal <= 12"
print_row "memory with the file open" "$open_rss MB" "window alone: $window_rss MB" "goal < 260 MB"
print_row "peak memory of the first opening (ui_bench scan)" "$ui_scan_peak MB" "" "goal < 450 MB"
print_row "first opening in the window vs CLI scan" "$ui_scan_s s" "kestrune-cli scan: $cli_scan_s s" "$(ratio "$ui_scan_s" "$cli_scan_s")x (goal <= 1.3x)"
print_row "CLI scan of the $LINES-line file vs wc -l" "$cli_scan_s s" "wc -l: $wc_s s" "$(ratio "$cli_scan_s" "$wc_s")x (all four validators)"
print_row "the same, JSON validators only" "$cli_scan_json_s s" "wc -l: $wc_s s" "$(ratio "$cli_scan_json_s" "$wc_s")x (goal <= 5x)"
search_rows "$MIXED" "${MIXED_MB} MB mixed" "${MIXED_TERMS[@]}"
search_rows "$SHORT" "$LINES lines" "${SHORT_TERMS[@]}"
print_row "kestrune-cli show of a 100 MB line" "$show_s s, $show_mb MB" "" "goal < 2 s, < 500 MB"
for row in "${save_rows[@]}"; do
    read -r save_s cp_s <<<"$row"
    print_row "save of the middle line of the 1 GB file" "$save_s s" "cp + sync: $cp_s s" "$(ratio "$save_s" "$cp_s")x (goal <= 1.5x)"
done
