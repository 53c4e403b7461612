#!/usr/bin/env bash
# JSON-array datasets: the ten-million-line file written as one JSON array with
# indent=2 (as Python's json.dump writes it), then, in the same run: the first opening
# (scan) of the array beside the scan of the same lines as JSON Lines, with its peak
# memory; reading elements after the first opening; and saving one edited element
# beside `cp FILE OUT && sync`. The best of RUNS for each row.
#
# Usage: bench/run_array_bench.sh [LINES]     (default 10000000)
# Environment: BUILD_DIR (default <repo>/build-bench-all), DATA_DIR (default
#              /tmp/kestrune-bench; the files are made once there), RUNS (default 3).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
LINES="${1:-10000000}"
RUNS="${RUNS:-3}"
# shellcheck source=bench/bench_lib.sh
source "$ROOT/bench/bench_lib.sh"
DATA="$(ensure_data "short_${LINES}.jsonl" gen_short_lines.py "$LINES")"
ARRAY="${DATA%.jsonl}.json"
if [[ ! -s "$ARRAY" ]]; then
    echo "== writing $ARRAY (indent=2)" >&2
    # One element at a time, laid out as json.dump(data, f, indent=2) lays out the list.
    python3 - "$DATA" "$ARRAY.tmp" <<'PY'
import json
import sys
with open(sys.argv[1], encoding="utf-8") as lines, open(sys.argv[2], "w", encoding="utf-8") as out:
    first = True
    for line in lines:
        if not line.strip():
            continue
        element = json.dumps(json.loads(line), indent=2, ensure_ascii=False).replace("\n", "\n  ")
        out.write(("[\n  " if first else ",\n  ") + element)
        first = False
    out.write("\n]" if not first else "[]")
PY
    mv "$ARRAY.tmp" "$ARRAY"
fi
build_targets files_bench
DRIVER="$BUILD_DIR/bench/files_bench"

HOME_DIR="$(mktemp -d)"
WORK="$DATA_DIR/array_work.$$.json"
OUT="$DATA_DIR/array_out.$$.json"
trap 'rm -rf "$HOME_DIR" "$WORK" "$OUT"' EXIT
fresh_cache

echo "== file: $ARRAY ($LINES elements, $(mb "$ARRAY") MB; as JSON Lines $(mb "$DATA") MB)"
print_machine
cat "$DATA" "$ARRAY" >/dev/null

plain_best=""; array_best=""; array_rss=0; plain_rss=0
for run in $(seq "$RUNS"); do
    plain=$("$DRIVER" scan "$DATA")
    plain_s=$(echo "$plain" | field seconds)
    fresh_cache
    array=$("$DRIVER" scan "$ARRAY")
    array_s=$(echo "$array" | field seconds)
    plain_best=$(min "$plain_best" "$plain_s"); array_best=$(min "$array_best" "$array_s")
    plain_rss=$(max "$plain_rss" "$(echo "$plain" | field maxrss_kb)")
    array_rss=$(max "$array_rss" "$(echo "$array" | field maxrss_kb)")
    echo "run $run: JSON Lines scan $plain_s s ($(echo "$plain" | field lines) lines);" \
         "array first opening $array_s s ($(echo "$array" | field lines) elements)"
done
echo
echo "first opening of the array: $array_best s; scan of the JSON Lines file $plain_best s;" \
     "ratio $(ratio "$array_best" "$plain_best")x; peak memory $((array_rss / 1024)) MB" \
     "(JSON Lines scan $((plain_rss / 1024)) MB)"

# After the first opening (the working copy is there): showing elements, the middle
# one among them.
summary=$("$DRIVER" summary "$ARRAY" 200)
echo "elements shown after the first opening: $(echo "$summary" | field us_per_line) us per element" \
     "($(echo "$summary" | field loaded) of 200 random elements)"

# Saving one element: the file is written again, the other elements copied as they are.
save_best=""; cp_best=""
for run in $(seq "$RUNS"); do
    cp "$ARRAY" "$WORK"; sync
    save=$("$DRIVER" save "$WORK")
    save_s=$(echo "$save" | field seconds)
    rm -f "$OUT"; sync
    cp_s=$(timed_shell "cp '$ARRAY' '$OUT' && sync")
    save_best=$(min "$save_best" "$save_s"); cp_best=$(min "$cp_best" "$cp_s")
    echo "run $run: save of the middle element $save_s s (ok $(echo "$save" | field ok)); cp + sync $cp_s s"
done
echo
echo "save of one element: $save_best s; cp FILE OUT && sync $cp_best s; ratio $(ratio "$save_best" "$cp_best")x"
