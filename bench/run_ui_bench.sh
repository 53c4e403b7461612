#!/usr/bin/env bash
# Window benchmark: a 10-million-line (about 1 GB) generated dataset opened in the main
# window, each figure printed beside a reference measured on the same machine.
#
# Usage: bench/run_ui_bench.sh [LINES]          (default 10000000)
# Environment: BUILD_DIR (default <repo>/build-ui-bench), JOBS (default 2),
#              DATA_DIR (default /tmp/kestrune-bench; the file is made once there),
#              QT_QPA_PLATFORM (default offscreen; run under xvfb-run with xcb to paint
#              into a real X server).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LINES="${1:-10000000}"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-ui-bench}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "short_${LINES}.jsonl" gen_short_lines.py "$LINES")"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

build_targets ui_bench kestrune-cli
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT

SIZE=$(stat -c %s "$DATA")
echo "== file: $DATA, $LINES lines, $((SIZE / 1000000)) MB"
# Settings and the disk cache go to a private home.
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"
# First opening (scan, disk cache written), then a new process opening from that cache.
"$BUILD_DIR/bench/ui_bench" "$DATA" scan
"$BUILD_DIR/bench/ui_bench" "$DATA" open 1000

CACHE_FILE=$(ls "$XDG_CONFIG_HOME"/Kestrune/cache/*.cache)
CACHE_SIZE=$(stat -c %s "$CACHE_FILE")
start=$(date +%s%N); cat "$CACHE_FILE" > /dev/null; end=$(date +%s%N)
echo
echo "== references"
echo "reading the disk cache file ($((CACHE_SIZE / 1000000)) MB) with cat: $(((end - start) / 1000000)) ms"
echo "line index alone: $((LINES * 12 / 1000000)) MB (twelve bytes per line: offset and length of 48 bits each)"
echo "one frame at 60 Hz: 16.7 ms"
start=$(date +%s%N); "$BUILD_DIR/bin/kestrune-cli" scan "$DATA" > /dev/null || true; end=$(date +%s%N)
echo "kestrune-cli scan of the dataset (compare with scan above): $(((end - start) / 1000000)) ms"
start=$(date +%s%N); wc -l "$DATA" > /dev/null; end=$(date +%s%N)
echo "wc -l on the dataset (page cache warm): $(((end - start) / 1000000)) ms"
