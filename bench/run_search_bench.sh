#!/usr/bin/env bash
# Keyword search benchmark: for each term, the window's background search (SearchWorker
# over the file's index), `kestrune-cli search` (the whole command: the file read once,
# no index beforehand) and `grep -c -i TERM FILE`, run in the same session on a generated
# dataset of about 1.1 GB, each with the lines it counted. Best of RUNS runs each.
#
# Usage: bench/run_search_bench.sh [TERM...]
#        (default: the generator's terms: "the" in every line, "ünïcödé" in one line in
#        20, "water" in one in 100, "zebra" in none)
# Environment: BUILD_DIR (default <repo>/build-search-bench), JOBS (default 2),
#              DATA_DIR (default /tmp/kestrune-bench; the file is made once there),
#              SIZE_MB (default 1100), DATA (default the generated file), RUNS (default 3).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-search-bench}"
DATA_DIR="${DATA_DIR:-/tmp/kestrune-bench}"
SIZE_MB="${SIZE_MB:-1100}"
RUNS="${RUNS:-3}"
# DATA names another file to search (e.g. short_10000000.jsonl from gen_short_lines.py).
DATA="${DATA:-}"
if [[ $# -gt 0 ]]; then
    TERMS=("$@")
else
    TERMS=(the "ünïcödé" water zebra)
fi
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
[[ -n "$DATA" ]] || DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"

build_targets search_bench kestrune-cli
CLI="$BUILD_DIR/bin/kestrune-cli"
[[ -x "$CLI" ]] || CLI=$(find "$BUILD_DIR" -name kestrune-cli -type f -perm -u+x | head -n 1)

echo "== file: $DATA, $(($(stat -c %s "$DATA") / 1000000)) MB, $(wc -l <"$DATA") lines; warming the page cache"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
cat "$DATA" >/dev/null
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

# The window's search: one "search TERM N matches S s R MB/s" line per term and run.
window_out=""
for _ in $(seq "$RUNS"); do
    window_out+="$("$BUILD_DIR/bench/search_bench" "$DATA" "${TERMS[@]}" 2>/dev/null | grep '^search ')"$'\n'
done

echo
print_row "search term (lines: ours / grep -c -i)" "window (SearchWorker)" "kestrune-cli search" "grep -c -i; ratios to grep"
for i in "${!TERMS[@]}"; do
    term="${TERMS[$i]}"
    window_best="" window_count=""
    while read -r line; do
        [[ -n "$line" ]] || continue
        window_best=$(min "$window_best" "$(awk '{ print $(NF - 3) }' <<<"$line")")
        window_count=$(awk '{ print $(NF - 5) }' <<<"$line")
    done < <(awk -v n="${#TERMS[@]}" -v k="$((i + 1))" 'NF { if ((++seen - 1) % n + 1 == k) print }' <<<"$window_out")
    cli_count=$(cli_match_count "$CLI" "$DATA" "$term")
    cli_best=$(best_time "$RUNS" "$CLI" search "$DATA" "$term")
    # Through a pipe: grep writing to /dev/null stops at the first matching line.
    grep_best=$(best_time "$RUNS" sh -c 'grep -c -i -- "$1" "$2" | cat' grep "$term" "$DATA")
    grep_count=$(grep -c -i -- "$term" "$DATA" || true)
    [[ "$window_count" == "$cli_count" ]] || echo "!! \"$term\": the window found $window_count lines, the command line $cli_count" >&2
    print_row "\"$term\" ($cli_count / $grep_count)" "$window_best s" "$cli_best s" \
        "$grep_best s; window $(ratio "$window_best" "$grep_best")x, cli $(ratio "$cli_best" "$grep_best")x"
done
