#!/usr/bin/env bash
# Takes the screenshots of the running program under a virtual display, in both
# themes: the dataset table, a conversation, the update banner and the documentation,
# license and about dialogs. All of them go to OUT_DIR (default build/screenshots); the
# ones the user manual shows are then copied, scaled down, to docs/images/.
# Usage: scripts/screenshots.sh [OUT_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
OUT_DIR="$(mkdir -p "${1:-$BUILD_DIR/screenshots}" && cd "${1:-$BUILD_DIR/screenshots}" && pwd)"

bash "$ROOT/scripts/install_deps.sh"
if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target kestrune-screenshots kestrune_resources -j "${JOBS:-2}" >/dev/null

# A throw-away home: the shots never see (or change) the real user's settings and caches.
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_CACHE_HOME="$HOME_DIR/.cache"
export QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM

xvfb-run -a -s "-screen 0 1400x900x24" \
    "$BUILD_DIR/bin/kestrune-screenshots" "$OUT_DIR" "$ROOT/examples/tool_use.jsonl"

# The manual's pictures: one per theme, small enough to ship in the repository.
mkdir -p "$ROOT/docs/images"
for shot in dataset-light conversation-dark; do
    /usr/bin/convert "$OUT_DIR/$shot.png" -resize 960x -strip -define png:compression-level=9 \
        "$ROOT/docs/images/$shot.png"
done
echo "Screenshots in $OUT_DIR; manual images in $ROOT/docs/images"
