#!/usr/bin/env bash
# Editor keystroke benchmark: a 500 KB and a 5 MB line in the viewer's TEXT tab, each
# keystroke timed to the validation marks, raw and pretty editors apart, beside references
# measured in the same run: the same keys with the viewer's re-check detached (Qt's own
# edit and layout) and grep over the same size.
#
# Usage: bench/run_editor_bench.sh
# Environment: BUILD_DIR (default <repo>/build), JOBS (default 2).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-2}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

cmake --build "$BUILD_DIR" -j "$JOBS" --target editor_bench >/dev/null
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config"

for bytes in 500000 5000000; do
    echo "== line of $bytes bytes (goal: $([[ $bytes -le 500000 ]] && echo 50 || echo 250) ms per keystroke)"
    "$BUILD_DIR/bench/editor_bench" "$bytes" 20
    sample="$(mktemp)"
    head -c "$bytes" /dev/urandom | base64 -w0 > "$sample"
    start=$(date +%s%N); grep -c -i "model" "$sample" > /dev/null || true; end=$(date +%s%N)
    echo "reference: grep -c -i over the same size: $(((end - start) / 1000)) us"
    rm -f "$sample"
done
