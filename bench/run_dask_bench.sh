#!/usr/bin/env bash
# kestrune-dask: SHARDS shards of the generated mixed data (bench/gen_dataset.py, one
# seed a shard, MB_PER_SHARD each) checked on a Dask cluster on this machine with one
# worker and then two (scheduler and workers as separate processes on 127.0.0.1, the
# cluster started before the timing), beside `kestrune-cli scan` of the shards
# concatenated in one process; all in the same run, the best of RUNS for each row. The
# figure is the overhead ratio of the cluster over the single-process scan; beside it, the
# CPU seconds of each (the cluster's with its client, scheduler, workers and their
# kestrune-cli runs), which other work on the machine does not stretch as it does the
# wall times.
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

CLK_TCK=$(getconf CLK_TCK)
# CPU seconds (user and system, with the children each waited for) of these processes
# so far.
proc_cpu() {
    local pid total=0
    for pid in "$@"; do
        total=$(awk -v t="$total" -v k="$CLK_TCK" '{ printf "%.2f", t + ($14 + $15 + $16 + $17) / k }' "/proc/$pid/stat")
    done
    echo "$total"
}
# Runs a command (exit status 0 or 1: failing lines) and prints its wall seconds and the
# CPU seconds of it and its children. The other agents on a shared machine stretch the
# wall times; the CPU seconds stay what the work costs.
measured() {
    "$PY" - "$@" <<'EOF'
import resource, subprocess, sys, time
start = time.monotonic()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
wall = time.monotonic() - start
used = resource.getrusage(resource.RUSAGE_CHILDREN)
if status not in (0, 1):
    sys.exit(f"{sys.argv[1]} failed with exit status {status}")
print(f"{wall:.3f} {used.ru_utime + used.ru_stime:.2f}")
EOF
}
# Wall and CPU seconds of the cluster's check: the client's, the scheduler's and the
# workers' with the kestrune-cli runs they wait for.
run_cluster() {
    local before after client
    before=$(proc_cpu "${PIDS[@]}")
    client=$(measured "$PY" "$ROOT/distributed/kestrune-dask" check "${files[@]}" --scheduler "$ADDRESS" \
        --kestrune-cli "$CLI" --report "$WORK/report.jsonl" --quiet)
    after=$(proc_cpu "${PIDS[@]}")
    awk -v c="$client" -v a="$before" -v b="$after" 'BEGIN { split(c, f, " "); printf "%s %.2f", f[1], f[2] + b - a }'
}
run_single() {
    measured "$CLI" scan "$CONCAT" 2>/dev/null
}

cat "${files[@]}" >/dev/null
single_best=""
single_cpu=""
# RUNS runs of the single-process scan beside the cluster as it now is ($1 workers); the
# cluster's best goes to cluster_best, its least CPU to cluster_cpu.
measure() {
    local s c s_wall s_cpu c_wall c_cpu
    cluster_best=""
    cluster_cpu=""
    for run in $(seq "$RUNS"); do
        s=$(run_single); c=$(run_cluster)
        read -r s_wall s_cpu <<<"$s"
        read -r c_wall c_cpu <<<"$c"
        single_best=$(min "$single_best" "$s_wall"); cluster_best=$(min "$cluster_best" "$c_wall")
        single_cpu=$(min "$single_cpu" "$s_cpu"); cluster_cpu=$(min "$cluster_cpu" "$c_cpu")
        echo "run $run: single-process scan $s_wall s ($s_cpu s CPU); cluster of $1 worker(s) $c_wall s" \
             "($c_cpu s CPU); ratio $(ratio "$c_wall" "$s_wall")x wall, $(ratio "$c_cpu" "$s_cpu")x CPU"
    done
}
start_worker 1
measure 1
one_best=$cluster_best
one_cpu=$cluster_cpu
start_worker 2
measure 2
two_best=$cluster_best
two_cpu=$cluster_cpu
failing=$(tail -1 "$WORK/report.jsonl")
echo
echo "single-process kestrune-cli scan of the concatenation: $single_best s" \
     "($(awk -v b="$bytes" -v s="$single_best" 'BEGIN { printf "%.0f", b / 1e6 / s }') MB/s), $single_cpu s CPU"
echo "kestrune-dask check, 1 worker: $one_best s, overhead ratio $(ratio "$one_best" "$single_best")x (goal < 1.5x);" \
     "$one_cpu s CPU, $(ratio "$one_cpu" "$single_cpu")x"
echo "kestrune-dask check, 2 workers: $two_best s, overhead ratio $(ratio "$two_best" "$single_best")x;" \
     "$two_cpu s CPU, $(ratio "$two_cpu" "$single_cpu")x"
echo "per shard (1 worker): $(awk -v t="$one_best" -v n="$SHARDS" 'BEGIN { printf "%.2f", t / n }') s;" \
     "hashes shuffled: $(awk -v l="$lines" 'BEGIN { printf "%d", l }') lines x 20 bytes (hash, shard, line)"
echo "report totals: $failing"
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
