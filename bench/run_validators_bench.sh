#!/usr/bin/env bash
# The cost of the chat-format and duplicate checks: the application's scan (through
# kestrune-cli) of a generated file with all four validators, beside the same scan
# with only the two syntax validators and beside `wc -l`, all in one run on the same
# file with the page cache warm. Then the same on a file of ten million short lines,
# most of them copies of earlier conversations, where the duplicate check has the most
# to do: all four validators, all but the duplicate check, and the two syntax ones.
#
# Usage: bench/run_validators_bench.sh [SIZE_MB]     (default 300)
# Environment: BUILD_DIR (default <repo>/build; kestrune-cli must be built there),
#              DATA_DIR (default /tmp/kestrune-bench; the files are made once there),
#              SHORT_LINES (default 10000000; 0 skips the second file),
#              RUNS (default 3; the best run of each is reported).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MB="${1:-300}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-3}"
SHORT_LINES="${SHORT_LINES:-10000000}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"
CLI="$BUILD_DIR/bin/kestrune-cli"

[[ -x "$CLI" ]] || { echo "kestrune-cli not built in $BUILD_DIR" >&2; exit 1; }
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"

# Seconds of one command, its output thrown away (the exit status of a scan that
# finds failing lines is 1, which is not an error here).
timed() { local t0 t1; t0=$(now_ns); "$@" >/dev/null 2>&1 || true; t1=$(now_ns); secs "$t0" "$t1"; }

# Failing lines per validator of one scan.
failure_counts() {
    "$CLI" scan "$1" 2>/dev/null | python3 -c '
import json, sys
v = json.load(sys.stdin)["validation"]
print(", ".join(f"{k} {len(x)}" for k, x in v.items()))' || true
}

describe() {
    echo "== file: $1 ($(awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }') MB)"
    echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

cat "$DATA" >/dev/null
describe "$DATA"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

wc_best=""; two_best=""; four_best=""
for _ in $(seq "$RUNS"); do
    wc_best=$(min "$wc_best" "$(timed wc -l "$DATA")")
    two_best=$(min "$two_best" "$(timed "$CLI" scan "$DATA" --disable chat_format --disable duplicate)")
    four_best=$(min "$four_best" "$(timed "$CLI" scan "$DATA")")
done

echo "wc -l:                        ${wc_best} s"
echo "scan, json validators only:   ${two_best} s  ($(ratio "$two_best" "$wc_best")x wc -l)"
echo "scan, all four validators:    ${four_best} s  ($(ratio "$four_best" "$wc_best")x wc -l)"
echo "four / two:                   $(ratio "$four_best" "$two_best")x  (goal: within 1.30x)"
echo "failing lines:                $(failure_counts "$DATA")"

[[ "$SHORT_LINES" -gt 0 ]] || exit 0
SHORT="$(ensure_data "short_${SHORT_LINES}.jsonl" gen_short_lines.py "$SHORT_LINES")"
cat "$SHORT" >/dev/null
echo
describe "$SHORT"
wc_best=""; two_best=""; three_best=""; four_best=""
for _ in $(seq "$RUNS"); do
    wc_best=$(min "$wc_best" "$(timed wc -l "$SHORT")")
    two_best=$(min "$two_best" "$(timed "$CLI" scan "$SHORT" --disable chat_format --disable duplicate)")
    three_best=$(min "$three_best" "$(timed "$CLI" scan "$SHORT" --disable duplicate)")
    four_best=$(min "$four_best" "$(timed "$CLI" scan "$SHORT")")
done

echo "wc -l:                        ${wc_best} s"
echo "scan, json validators only:   ${two_best} s  ($(ratio "$two_best" "$wc_best")x wc -l)"
echo "scan, without duplicate:      ${three_best} s  ($(ratio "$three_best" "$wc_best")x wc -l)"
echo "scan, all four validators:    ${four_best} s  ($(ratio "$four_best" "$wc_best")x wc -l)"
echo "four / without duplicate:     $(ratio "$four_best" "$three_best")x"
echo "four / two:                   $(ratio "$four_best" "$two_best")x  (goal: within 1.30x)"
echo "failing lines:                $(failure_counts "$SHORT")"
