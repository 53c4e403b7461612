# Shared set-up of the benchmark scripts: data files made once, the build of the
# drivers, timing helpers. Source it from a script under bench/ after `set -euo pipefail`.
#
# Environment: BUILD_DIR (default <repo>/build-bench-all), JOBS (default 2), SKIP_BUILD,
#              DATA_DIR (default /tmp/kestrune-bench), BUILD_TYPE (default RelWithDebInfo;
#              used only when BUILD_DIR is configured for the first time).

BENCH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$BENCH_ROOT/build-bench-all}"
JOBS="${JOBS:-2}"
DATA_DIR="${DATA_DIR:-/tmp/kestrune-bench}"

now_ns() { date +%s%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 > a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }
# The value after KEY in "key value" output.
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }'; }

# A file's size in millions of bytes, one decimal.
mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
# Wall seconds of a shell command line, its output thrown away.
timed_shell() { local t0 t1; t0=$(now_ns); bash -c "$1" >/dev/null; t1=$(now_ns); secs "$t0" "$t1"; }
# The machine's cores and load, and the commit measured: printed before the figures.
print_machine() {
    echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "== commit: $(git -C "$BENCH_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
}
# An empty cache folder under HOME_DIR (set by the caller), so that working copies and
# index caches go there, never to the user's, and nothing is reused from an earlier run.
fresh_cache() { rm -rf "$HOME_DIR/.config"; export XDG_CONFIG_HOME="$HOME_DIR/.config"; }

# A generated file, made once: ensure_data NAME GENERATOR ARG... prints its path.
ensure_data() {
    local name="$1" generator="$2"
    shift 2
    local path="$DATA_DIR/$name"
    mkdir -p "$DATA_DIR"
    if [[ ! -s "$path" ]]; then
        echo "== generating $path" >&2
        python3 "$BENCH_ROOT/bench/$generator" "$path.tmp" "$@" >&2
        mv "$path.tmp" "$path"
    fi
    echo "$path"
}

# One line of LINE_MB megabytes of message text, made once.
ensure_long_line() {
    local mb="$1" path="$DATA_DIR/long_line_${1}mb.jsonl"
    mkdir -p "$DATA_DIR"
    if [[ ! -s "$path" ]]; then
        echo "== generating $path" >&2
        python3 - "$path.tmp" "$mb" <<'EOF'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
chunk = "A long answer with words and numbers 12345 and quotes \\\" inside. " * 16
n = mb * 1000000 // len(chunk) + 1
with open(path, "w", encoding="utf-8") as out:
    out.write('{"id":"short","messages":[{"role":"user","content":"hi"}]}\n')
    out.write('{"id":"long","messages":[{"role":"user","content":"summarise"},{"role":"assistant","content":"')
    for _ in range(n):
        out.write(chunk)
    out.write('"}]}\n')
EOF
        mv "$path.tmp" "$path"
    fi
    echo "$path"
}

# Builds the given targets in BUILD_DIR. A folder that has no build yet is configured
# without the tests; one that exists (a developer's own build, tests included) is used
# as it is configured, never reconfigured. SKIP_BUILD=1 uses the programs already there
# (e.g. a copy kept from an earlier commit).
build_targets() {
    if [[ "${SKIP_BUILD:-0}" == "1" ]]; then
        return 0
    fi
    local log
    log="$(mktemp)"
    local configure=(true)
    if [[ ! -f "$BUILD_DIR/CMakeCache.txt" ]]; then
        configure=(cmake -S "$BENCH_ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DKESTRUNE_BUILD_TESTS=OFF)
    fi
    echo "== building $* in $BUILD_DIR" >&2
    if ! { "${configure[@]}" && cmake --build "$BUILD_DIR" -j "$JOBS" --target "$@"; } >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "build failed" >&2
        return 1
    fi
    rm -f "$log"
}

# Best wall time in seconds of RUNS runs of a command (its output discarded).
best_time() {
    local runs="$1"
    shift
    local best="" t0 t1
    for _ in $(seq "$runs"); do
        t0=$(now_ns); "$@" >/dev/null 2>&1 || true; t1=$(now_ns)
        best=$(min "$best" "$(secs "$t0" "$t1")")
    done
    echo "$best"
}

# How many lines `kestrune-cli search FILE TERM` prints: cli_match_count CLI FILE TERM.
cli_match_count() {
    "$1" search "$2" "$3" 2>/dev/null | tr ',' '\n' | grep -c '[0-9]' || true
}

# "SECONDS MAXRSS_MB" of one run of a command.
time_and_rss() {
    /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%s %.0f\n", $1, $2 / 1024 }'
}

cp_sync_time() {
    local from="$1" to="$2" t0 t1
    t0=$(now_ns); cp "$from" "$to"; sync; t1=$(now_ns)
    secs "$t0" "$t1"
}

print_row() { printf '%-52s %-30s %-34s %s\n' "$@"; }
