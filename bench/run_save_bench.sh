#!/usr/bin/env bash
# Save benchmark: one edited line in the middle of a large generated file saved with
# `kestrune-cli edit --write` (the window's save path: temporary copy, rename, index
# shift, one-line revalidation, disk cache rewritten), beside `cp` + `sync` of the same
# file, in the same run.
#
# Usage: bench/run_save_bench.sh [SIZE_MB]      (default 1000, i.e. about 1 GB)
# Environment: BUILD_DIR (default <repo>/build; kestrune-cli is built there when
#              missing), DATA_DIR (default /tmp/kestrune-bench; the file is made once
#              there), RUNS (default 3; the best run of each is reported).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MB="${1:-1000}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${RUNS:-3}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "mixed_${SIZE_MB}mb.jsonl" gen_dataset.py "$SIZE_MB")"
WORK="$DATA_DIR/save_work.$$.jsonl"
COPY="$DATA_DIR/save_copy.$$.jsonl"
CLI="$BUILD_DIR/bin/kestrune-cli"

if [[ ! -x "$CLI" ]]; then
    echo "== building kestrune-cli in $BUILD_DIR"
    cmake --build "$BUILD_DIR" -j "${JOBS:-2}" --target kestrune-cli >/dev/null
fi

HOME_DIR="$(mktemp -d)"
trap 'rm -f "$WORK" "$COPY"; rm -rf "$HOME_DIR"' EXIT
# The disk cache goes to a temporary home, never the user's.
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"

BYTES=$(stat -c %s "$DATA")
LINES=$(wc -l <"$DATA")
MIDDLE=$((LINES / 2))
echo "== file: $DATA ($(awk -v b="$BYTES" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $LINES lines; line $MIDDLE edited)"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

# The work copy is opened (scanned) once, as the window does when it opens a file; each
# measured save then finds the index in the disk cache that the previous save updated.
cp "$DATA" "$WORK"; sync
"$CLI" edit "$WORK" "$MIDDLE" --set-line '{"messages": []}' --write
sync
save_best=""; cp_best=""
for run in $(seq "$RUNS"); do
    t0=$(now_ns)
    "$CLI" edit "$WORK" "$MIDDLE" --set-line "{\"messages\": [{\"role\": \"user\", \"content\": \"edited in run $run\"}]}" --write
    t1=$(now_ns)
    save_secs=$(secs "$t0" "$t1")
    save_best=$(min "$save_best" "$save_secs")

    rm -f "$COPY"; sync
    t0=$(now_ns); cp "$WORK" "$COPY"; sync; t1=$(now_ns)
    cp_secs=$(secs "$t0" "$t1")
    cp_best=$(min "$cp_best" "$cp_secs")
    rm -f "$COPY"
    echo "run $run: save $save_secs s, cp + sync $cp_secs s, ratio $(ratio "$save_secs" "$cp_secs")x"
done
grep -c 'edited in run' "$WORK" >/dev/null || { echo "the edit did not reach the file" >&2; exit 1; }

echo
printf '%-46s %-12s %-22s %s\n' "measure" "ours" "reference (same run)" "ratio / goal"
printf '%-46s %-12s %-22s %s\n' "save one edited line (kestrune-cli edit --write)" "$save_best s" "cp + sync: $cp_best s" "$(ratio "$save_best" "$cp_best")x cp + sync (goal <= 1.5x)"
