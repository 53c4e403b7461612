#!/usr/bin/env bash
# Sorting benchmark on the ten-million-line file (gen_short_lines.py, as run_all.sh
# makes it): the first sort by a column, whose keys are computed over every line and
# kept in the disk cache, beside `kestrune-cli scan` of the same file and `wc -l`; a
# second sort by the same column in a new process, which reads the kept keys (goal:
# under 1 s); and the bytes per line the table holds for the order and its keys
# (goal: at most 8). Each column is measured from an empty disk cache.
# Then "# Tokens", whose keys come from the file's token counts: the first sort after a
# scan with the "Too long" check on (the scan counted every line: goal near instant),
# beside that scan and beside a first sort with no counts held, which counts every line
# as each first sort by the column did when its keys were made from the lines.
#
# Usage: bench/run_sort_bench.sh [COLUMN...]      (default: "# Turns" "root.lang")
# Environment: TOKENS=0 leaves out the "# Tokens" rows.
# Environment: MSG1JSON=1 measures a file of the same lines whose user message is a JSON
#              object written as a string (gen_short_lines.py --msg1json), for the
#              "msg1json.task" and "msg1json.level" columns, which show its members.
# Environment: see bench_lib.sh (BUILD_DIR, JOBS, DATA_DIR); LINES (default 10000000).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench_lib.sh"

LINES="${LINES:-10000000}"
COLUMNS=("$@")
[[ ${#COLUMNS[@]} -gt 0 ]] || COLUMNS=("# Turns" "root.lang")
if [[ "${MSG1JSON:-0}" == "1" ]]; then
    DATA=$(ensure_data "short_msg1json_${LINES}.jsonl" gen_short_lines.py "$LINES" --msg1json)
else
    DATA=$(ensure_data "short_${LINES}.jsonl" gen_short_lines.py "$LINES")
fi
build_targets sort_bench kestrune-cli
DRIVER="$BUILD_DIR/bench/sort_bench"
CLI="$BUILD_DIR/bin/kestrune-cli"

HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
# Settings and the disk cache go to a private home.
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"

cat "$DATA" >/dev/null
echo "== file: $DATA ($(($(stat -c %s "$DATA") / 1000000)) MB)"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); commit $(git -C "$BENCH_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

wc_s=$(best_time 1 wc -l "$DATA")
scan_s=$(best_time 1 "$CLI" scan "$DATA")
print_row "reference" "kestrune-cli scan: $scan_s s" "wc -l: $wc_s s" ""
for column in "${COLUMNS[@]}"; do
    rm -rf "$XDG_CONFIG_HOME/Kestrune/cache"
    first=$("$DRIVER" "$DATA" "$column")
    second=$("$DRIVER" "$DATA" "$column")
    [[ "$(field from_disk <<<"$first")" == "0" && "$(field from_disk <<<"$second")" == "1" ]] \
        || { echo "unexpected disk cache use: $first / $second" >&2; exit 1; }
    first_s=$(field sort_seconds <<<"$first")
    second_s=$(field sort_seconds <<<"$second")
    print_row "first sort by \"$column\"" "$first_s s" "kestrune-cli scan: $scan_s s" "$(ratio "$first_s" "$scan_s")x the scan (goal <= 1x)"
    print_row "second sort by \"$column\" (new process)" "$second_s s" "wc -l: $wc_s s" "goal < 1 s"
    print_row "order and keys held" "$(field bytes_per_line <<<"$second") bytes per line" "" "goal <= 8"
done

[[ "${TOKENS:-1}" == "0" ]] && exit 0
rm -rf "$XDG_CONFIG_HOME/Kestrune/cache"
check_scan_s=$(best_time 1 "$CLI" scan --enable token_limit "$DATA")
rm -rf "$XDG_CONFIG_HOME/Kestrune/cache"
counting=$("$DRIVER" "$DATA" "# Tokens")
rm -rf "$XDG_CONFIG_HOME/Kestrune/cache"
after_check=$("$DRIVER" "$DATA" "# Tokens" --check)
[[ "$(field from_disk <<<"$counting")" == "0" && "$(field from_disk <<<"$after_check")" == "1" ]] \
    || { echo "unexpected token counting: $counting / $after_check" >&2; exit 1; }
counting_s=$(field sort_seconds <<<"$counting")
after_s=$(field sort_seconds <<<"$after_check")
print_row "reference" "scan with the Too long check: $check_scan_s s" "" ""
print_row "first sort by \"# Tokens\", no counts held" "$counting_s s" "scan with the check: $check_scan_s s" "$(ratio "$counting_s" "$check_scan_s")x that scan"
print_row "first sort by \"# Tokens\" after that scan" "$after_s s" "no counts held: $counting_s s" "$(ratio "$after_s" "$counting_s")x (goal near 0)"
