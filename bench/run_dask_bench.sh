#!/usr/bin/env bash
# kestrune-dask: SHARDS shards of the generated mixed data (bench/gen_dataset.py, one
# seed a shard, MB_PER_SHARD each) checked on a Dask cluster on this machine with one
# worker and then two (scheduler and workers as separate processes on 127.0.0.1, the
# cluster started before the timing), beside `kestrune-cli scan` of the shards
# concatenated in one process; all in the same run, the best of RUNS for each row. The
# figure is the overhead ratio of the cluster over the single-process scan.
#
# Shards of a few hundred megabytes, as datasets are shipped: the cluster's fixed costs
# (the client's start, a task per shard, the shuffle of the hashes) are then a fraction
# of the work, as on a real cluster with shards of gigabytes.
#
# Usage: bench/run_dask_bench.sh [SHARDS] [MB_PER_SHARD]     (default 16 x 256 MB)
# Environment: KESTRUNE_CLI (default <repo>/build/bin/kestrune-cli), DATA_DIR (default
#              /tmp/kestrune-bench; the shards are made once there), RUNS (default 2).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SHARDS="${1:-16}"
MB="${2:-256}"
RUNS="${RUNS:-2}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
CLI="${KESTRUNE_CLI:-$ROOT/build/bin/kestrune-cli}"
PY=/usr/bin/python3
[[ -x "$CLI" ]] || { echo "kestrune-cli not found at $CLI (build first: bash scripts/build.sh build)" >&2; exit 2; }

files=()
for ((i = 0; i < SHARDS; i++)); do
    name=$(printf "dask_%dmb_train-%05d-of-%05d.jsonl" "$MB" "$i" "$SHARDS")
    files+=("$(ensure_data "$name" gen_dataset.py "$MB" --seed "$((1000 + i))")")
done
WORK="$(mktemp -d)"
PIDS=()
cleanup() {
    # A worker whose scheduler is gone keeps trying to reach it: stopped outright.
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
mkdir -p "$HOME"
CONCAT="$WORK/all.jsonl"
cat "${files[@]}" >"$CONCAT"
bytes=$(stat -c %s "$CONCAT")
lines=$(wc -l <"$CONCAT")

echo "== data: $SHARDS shards of $MB MB, $lines lines, $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB"
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== commit: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"

# The cluster: a scheduler, then workers of one thread each (each scan uses the parse
# threads kestrune-cli picks itself).
"$PY" -m distributed.cli.dask_scheduler --host 127.0.0.1 --port 0 --no-dashboard \
    --scheduler-file "$WORK/scheduler.json" >"$WORK/scheduler.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 300); do [[ -s "$WORK/scheduler.json" ]] && break; sleep 0.1; done
ADDRESS=$("$PY" -c 'import json, sys; print(json.load(open(sys.argv[1]))["address"])' "$WORK/scheduler.json")
start_worker() {
    "$PY" -m distributed.cli.dask_worker --scheduler-file "$WORK/scheduler.json" --host 127.0.0.1 \
        --nthreads 1 --no-nanny --no-dashboard --name "bench-$1" >"$WORK/worker-$1.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 600); do grep -q "Registered to" "$WORK/worker-$1.log" && return 0; sleep 0.1; done
    echo "worker $1 did not start" >&2; cat "$WORK/worker-$1.log" >&2; exit 2
}

run_cluster() {
    local t0 t1
    t0=$(now_ns)
    "$PY" "$ROOT/distributed/kestrune-dask" check "${files[@]}" --scheduler "$ADDRESS" --kestrune-cli "$CLI" \
        --report "$WORK/report.jsonl" --quiet || [[ $? == 1 ]]
    t1=$(now_ns)
    secs "$t0" "$t1"
}
run_single() {
    local t0 t1
    t0=$(now_ns)
    "$CLI" scan "$CONCAT" >"$WORK/scan.json" 2>/dev/null || [[ $? == 1 ]]
    t1=$(now_ns)
    secs "$t0" "$t1"
}

cat "${files[@]}" >/dev/null
single_best=""
# RUNS runs of the single-process scan beside the cluster as it now is ($1 workers); the
# cluster's best goes to cluster_best.
measure() {
    cluster_best=""
    for run in $(seq "$RUNS"); do
        s=$(run_single); c=$(run_cluster)
        single_best=$(min "$single_best" "$s"); cluster_best=$(min "$cluster_best" "$c")
        echo "run $run: single-process scan $s s; cluster of $1 worker(s) $c s"
    done
}
start_worker 1
measure 1
one_best=$cluster_best
start_worker 2
measure 2
two_best=$cluster_best
failing=$(tail -1 "$WORK/report.jsonl")
echo
echo "single-process kestrune-cli scan of the concatenation: $single_best s" \
     "($(awk -v b="$bytes" -v s="$single_best" 'BEGIN { printf "%.0f", b / 1e6 / s }') MB/s)"
echo "kestrune-dask check, 1 worker: $one_best s, overhead ratio $(ratio "$one_best" "$single_best")x (goal < 1.5x)"
echo "kestrune-dask check, 2 workers: $two_best s, overhead ratio $(ratio "$two_best" "$single_best")x"
echo "per shard (1 worker): $(awk -v t="$one_best" -v n="$SHARDS" 'BEGIN { printf "%.2f", t / n }') s;" \
     "hashes shuffled: $(awk -v l="$lines" 'BEGIN { printf "%d", l }') lines x 20 bytes (hash, shard, line)"
echo "report totals: $failing"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
