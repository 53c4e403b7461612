#!/usr/bin/env bash
# Takes the screenshots of the running program under a virtual display, in both themes,
# from copies of the example datasets in examples/: the table, its options and a search,
# conversations in the chat view, the TEXT and JSON tabs, the metadata panel and editor,
# insertion, the settings, a validation banner, the update banner and the documentation,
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
else
    # Configured again: a tree configured before the web components were installed finds
    # them now (without them the JSON tab and the metadata editor shoot blank).
    cmake -S "$ROOT" -B "$BUILD_DIR" >/dev/null
fi
cmake --build "$BUILD_DIR" --target kestrune-screenshots kestrune_resources -j "${JOBS:-2}" >/dev/null

# A throw-away home: the shots never see (or change) the real user's settings and caches,
# and they are taken from copies of the example datasets.
HOME_DIR="$(mktemp -d)"
trap 'rm -rf "$HOME_DIR"' EXIT
export HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" XDG_CACHE_HOME="$HOME_DIR/.cache"
export QTWEBENGINE_DISABLE_SANDBOX=1
unset QT_QPA_PLATFORM
mkdir -p "$HOME_DIR/examples"
cp "$ROOT"/examples/*.jsonl "$HOME_DIR/examples/"
# A dataset big enough for statistics worth a plot, and an example as an indented array.
python3 "$ROOT/bench/gen_dataset.py" "$HOME_DIR/examples/mixed.jsonl" 4 >/dev/null 2>&1
python3 -c 'import json, sys; json.dump([json.loads(l) for l in open(sys.argv[1], encoding="utf-8")], open(sys.argv[2], "w", encoding="utf-8"), indent=2, ensure_ascii=False)' \
    "$ROOT/examples/tool_use.jsonl" "$HOME_DIR/examples/tool_use.json"

xvfb-run -a -s "-screen 0 1400x1000x24" \
    "$BUILD_DIR/bin/kestrune-screenshots" "$OUT_DIR" "$HOME_DIR/examples"

# The manual's pictures, both themes among them, small enough to ship in the repository:
# scaled down to 960 pixels wide when wider (never up) and reduced to 256 colours without
# dithering, which keeps text sharp and flat areas flat at a third of the size.
MANUAL_SHOTS=(
    dataset-light
    table-options-light
    search-results-dark
    chat-reasoning-tools-dark
    chat-find-light
    text-tab-error-dark
    json-tab-light
    inline-edit-light
    validation-banner-light
    metadata-panel-light
    metadata-editor-dark
    insert-menu-light
    insert-dialog-dark
    settings-dark
    update-banner-light
    tokens-sorted-light
    too-long-dark
    statistics-light
    stats-click-dark
    array-conversation-dark
)
mkdir -p "$ROOT/docs/images"
for shot in "${MANUAL_SHOTS[@]}"; do
    /usr/bin/convert "$OUT_DIR/$shot.png" -resize '960x>' +dither -colors 256 -strip \
        -define png:compression-level=9 \
        "$ROOT/docs/images/$shot.png"
done
echo "Screenshots in $OUT_DIR; manual images in $ROOT/docs/images"
