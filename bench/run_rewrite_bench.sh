#!/usr/bin/env bash
# Whole-file rewrite benchmark: deleting 10 % of the lines of a large generated file,
# beside `cp` + `sync` of the same file in the same run, and a byte-for-byte check of
# the result against `sed` deleting the same lines.
#
# Usage: bench/run_rewrite_bench.sh [SIZE_MB]      (default 1000)
# Environment: BUILD_DIR (default <repo>/build, an existing optimised build),
#              DATA_DIR (default /tmp/kestrune-bench; the file is made once there),
#              DATA (a dataset to use instead, e.g. one made by gen_short_lines.py).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SIZE_MB="${1:-1000}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
DATA_DIR="${DATA_DIR:-/tmp/kestrune-bench}"
DATA="${DATA:-$DATA_DIR/mixed_${SIZE_MB}mb.jsonl}"
WORK="$DATA_DIR/rewrite_work.$$.jsonl"
COPY="$DATA_DIR/rewrite_copy.$$.jsonl"
EXPECTED="$DATA_DIR/rewrite_expected.$$.jsonl"
DRIVER="$BUILD_DIR/bench/rewrite_bench"

mkdir -p "$DATA_DIR"
trap 'rm -f "$WORK" "$COPY" "$EXPECTED"' EXIT
if [[ ! -s "$DATA" ]]; then
    echo "== generating $DATA ($SIZE_MB MB)"
    python3 "$ROOT/bench/gen_dataset.py" "$DATA.tmp" "$SIZE_MB"
    mv "$DATA.tmp" "$DATA"
fi
cmake --build "$BUILD_DIR" --target rewrite_bench >/dev/null

cp "$DATA" "$WORK"
sync
now() { date +%s.%N; }

echo "== reference: cp + sync of the file"
t0=$(now); cp "$WORK" "$COPY"; sync; t1=$(now)
ref=$(echo "$t1 - $t0" | bc -l)
rm -f "$COPY"; sync

echo "== rewrite_bench: delete every 10th line"
out=$("$DRIVER" "$WORK" 10)
echo "$out"
del=$(echo "$out" | awk '/^delete_s/ {print $2}')
rescan=$(echo "$out" | awk '/^rescan_s/ {print $2}')

echo "== check against sed (blank lines dropped, then lines 1, 11, 21, ... deleted)"
sed -e '/^[[:space:]]*$/d' "$DATA" | sed -e '1~10d' > "$EXPECTED"
if cmp -s "$EXPECTED" "$WORK"; then echo "identical to sed: yes"; else echo "identical to sed: NO"; exit 1; fi

printf 'file: %s (%s bytes)\n' "$DATA" "$(stat -c %s "$DATA")"
printf 'cp + sync:         %.3f s\n' "$ref"
printf 'delete 10%%:        %.3f s  (ratio %.2fx of cp + sync)\n' "$del" "$(echo "$del / $ref" | bc -l)"
printf 'rescan afterwards: %.3f s\n' "$rescan"
