#!/usr/bin/env bash
# Compressed datasets: the first opening (scan) of the ten-million-line file compressed
# with `zstd -3` and with `gzip -6`, beside decompressing it to `wc -l` and beside the
# scan of the same file uncompressed; then reading lines after the first opening, and
# saving one edited line (the whole file recompressed) beside `zstd -dc | zstd -3`. All
# in the same run; the best of RUNS for each row.
#
# Usage: bench/run_compressed_bench.sh [LINES]     (default 10000000, about 1 GB)
# Environment: BUILD_DIR (default <repo>/build-bench-all), DATA_DIR (default
#              /tmp/kestrune-bench; the files are made once there), RUNS (default 3).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LINES="${1:-10000000}"
RUNS="${RUNS:-3}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "short_${LINES}.jsonl" gen_short_lines.py "$LINES")"
ZST="$DATA.zst"
GZ="$DATA.gz"
[[ -s "$ZST" ]] || { echo "== compressing $ZST" >&2; zstd -q -3 -T1 -f "$DATA" -o "$ZST.tmp" && mv "$ZST.tmp" "$ZST"; }
[[ -s "$GZ" ]] || { echo "== compressing $GZ" >&2; gzip -6 -c "$DATA" >"$GZ.tmp" && mv "$GZ.tmp" "$GZ"; }
build_targets files_bench
DRIVER="$BUILD_DIR/bench/files_bench"

HOME_DIR="$(mktemp -d)"
WORK="$DATA_DIR/compressed_work.$$.jsonl.zst"
OUT="$DATA_DIR/compressed_out.$$.jsonl.zst"
trap 'rm -rf "$HOME_DIR" "$WORK" "$OUT"' EXIT
fresh_cache

echo "== file: $DATA ($LINES lines, $(mb "$DATA") MB;" \
     "zstd -3 $(mb "$ZST") MB," \
     "gzip -6 $(mb "$GZ") MB)"
print_machine
cat "$DATA" "$ZST" "$GZ" >/dev/null

plain_best=""; zst_best=""; gz_best=""; zcat_best=""; gzcat_best=""; plain_rss=0; zst_rss=0; gz_rss=0
for run in $(seq "$RUNS"); do
    plain=$("$DRIVER" scan "$DATA")
    plain_s=$(echo "$plain" | field seconds)
    fresh_cache
    zst=$("$DRIVER" scan "$ZST")
    zst_s=$(echo "$zst" | field seconds)
    fresh_cache
    gz=$("$DRIVER" scan "$GZ")
    gz_s=$(echo "$gz" | field seconds)
    zcat_s=$(timed_shell "zstd -dc '$ZST' | wc -l")
    gzcat_s=$(timed_shell "gzip -dc '$GZ' | wc -l")
    plain_best=$(min "$plain_best" "$plain_s"); zst_best=$(min "$zst_best" "$zst_s"); gz_best=$(min "$gz_best" "$gz_s")
    zcat_best=$(min "$zcat_best" "$zcat_s"); gzcat_best=$(min "$gzcat_best" "$gzcat_s")
    plain_rss=$(max "$plain_rss" "$(echo "$plain" | field maxrss_kb)")
    zst_rss=$(max "$zst_rss" "$(echo "$zst" | field maxrss_kb)")
    gz_rss=$(max "$gz_rss" "$(echo "$gz" | field maxrss_kb)")
    echo "run $run: plain scan $plain_s s ($(echo "$plain" | field lines) lines); zstd file $zst_s s ($(echo "$zst" | field lines) lines)," \
         "zstd -dc | wc -l $zcat_s s; gzip file $gz_s s ($(echo "$gz" | field lines) lines), gzip -dc | wc -l $gzcat_s s"
done
zst_ref=$(awk -v a="$zcat_best" -v b="$plain_best" 'BEGIN { print (a > b) ? a : b }')
gz_ref=$(awk -v a="$gzcat_best" -v b="$plain_best" 'BEGIN { print (a > b) ? a : b }')
echo
echo "first opening, zstd -3: $zst_best s; zstd -dc | wc -l $zcat_best s; plain scan $plain_best s;" \
     "ratio to the larger $(ratio "$zst_best" "$zst_ref")x; peak memory $((zst_rss / 1024)) MB"
echo "first opening, gzip -6: $gz_best s; gzip -dc | wc -l $gzcat_best s; plain scan $plain_best s;" \
     "ratio to the larger $(ratio "$gz_best" "$gz_ref")x; peak memory $((gz_rss / 1024)) MB"
echo "peak memory of the plain file's scan: $((plain_rss / 1024)) MB"

# After the first opening (the working copy is there): reading random lines.
summary=$("$DRIVER" summary "$ZST" 200)
echo "lines read after the first opening (zstd file): $(echo "$summary" | field us_per_line) us per line" \
     "($(echo "$summary" | field loaded) of 200 random lines)"

# Saving one line: the whole file is written again, compressed.
save_best=""; recompress_best=""
for run in $(seq "$RUNS"); do
    cp "$ZST" "$WORK"; sync
    save=$("$DRIVER" save "$WORK")
    save_s=$(echo "$save" | field seconds)
    rm -f "$OUT"; sync
    recompress_s=$(timed_shell "zstd -dc '$ZST' | zstd -q -3 -o '$OUT'; sync")
    save_best=$(min "$save_best" "$save_s"); recompress_best=$(min "$recompress_best" "$recompress_s")
    echo "run $run: save of one line $save_s s (ok $(echo "$save" | field ok)); zstd -dc | zstd -3 + sync $recompress_s s"
done
echo
echo "save of one line, zstd file: $save_best s; zstd -dc | zstd -q -3 -o OUT + sync $recompress_best s;" \
     "ratio $(ratio "$save_best" "$recompress_best")x"
