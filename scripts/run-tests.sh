#!/usr/bin/env bash
# Installs the dependencies, builds Kestrune with its tests and runs every test
# headless. Usage: scripts/run-tests.sh [--sanitize]   (--sanitize: ASan + UBSan build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

BUILD_DIR="$ROOT/build"
CMAKE_ARGS=()
if [[ "${1:-}" == "--sanitize" ]]; then
    BUILD_DIR="$ROOT/build-sanitize"
    CMAKE_ARGS+=(-DKESTRUNE_SANITIZE=ON)
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

bash "$ROOT/scripts/install_deps.sh"
bash "$ROOT/scripts/build.sh" "$BUILD_DIR" "${CMAKE_ARGS[@]}"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-2}"
