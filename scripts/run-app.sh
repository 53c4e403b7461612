#!/usr/bin/env bash
# Installs the dependencies, builds Kestrune and runs it on the bundled examples.
# Until the window lands, this runs the command-line checker on every example file.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="$ROOT/build"

bash "$ROOT/scripts/install_deps.sh"
bash "$ROOT/scripts/build.sh" "$BUILD_DIR"

CLI="$BUILD_DIR/src/cli/kestrune-cli"
cd "$ROOT/examples"
for file in *.jsonl; do
    echo "== $file, line 0"
    "$CLI" show "$file" 0
    echo "== $file, validators on line 0"
    "$CLI" validate "$file" 0 || true
done
