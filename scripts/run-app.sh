#!/usr/bin/env bash
# Installs the dependencies, builds Kestrune and opens its window with the bundled
# example datasets: the working folder is examples/, so a first start lists them in the
# folder pane. Extra arguments go to the program (the toolkit's own options).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/build"

bash "$ROOT/scripts/install_deps.sh"
bash "$ROOT/scripts/build.sh" "$BUILD_DIR"

APP="$BUILD_DIR/bin/kestrune"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "Built $APP, but there is no display to open the window on." >&2
    echo "Run this from a desktop session, or headless under a virtual display:" >&2
    echo "    xvfb-run -a bash scripts/run-app.sh" >&2
    exit 1
fi
cd "$ROOT/examples"
exec "$APP" "$@"
