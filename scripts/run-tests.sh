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
    # The web engine's bundled Chromium frees some objects through a base type, which
    # ASan reports as a size mismatch; its leaks are suppressed likewise.
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:new_delete_type_mismatch=0}"
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
fi

bash "$ROOT/scripts/install_deps.sh"
bash "$ROOT/scripts/build.sh" "$BUILD_DIR" "${CMAKE_ARGS[@]}"

export QT_QPA_PLATFORM=offscreen
export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${JOBS:-2}"
