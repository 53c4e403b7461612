"""What runs on the workers: each function is pure in what it returns (the results go
back to the client) and writes files only under a temporary name that is renamed in
place, so that a task run again after its worker was lost changes nothing."""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

import numpy as np

# Seconds every task waits before it returns (tests: a worker killed mid-run).
TEST_DELAY_ENV = "KESTRUNE_DASK_TEST_TASK_DELAY"
# Prefix of the temporary names of the clean copies.
TEMP_PREFIX = ".kestrune-dask-part-"


class KestruneCliError(RuntimeError):
    """kestrune-cli could not do its work on a shard."""


def _die_with_parent():
    # A worker killed outright must not leave kestrune-cli running behind it (writing a
    # file no task will rename).
    try:
        import ctypes

        ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except Exception:  # pragma: no cover - not Linux
        pass


def _spawn(args):
    """The command line and preexec function that run `args` killed with the worker.
    setpriv (util-linux) sets the same parent-death signal and then runs the command: a
    function to run between fork and exec makes Python fork the whole worker process,
    tens of milliseconds a run, where without one it spawns the child cheaply. Looked up
    on the worker, as this module travels by value from the client."""
    setpriv = shutil.which("setpriv")
    if setpriv:
        return [setpriv, "--pdeathsig", "KILL", "--", *args], None
    return list(args), _die_with_parent


def _scratch_dir():
    """The worker's local directory (``--local-directory``, where a cluster keeps
    scratch data on a disk with room), or the system's temporary folder outside a
    worker."""
    try:
        from distributed import get_worker

        return get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        return None


def _run(cli, args, what, ok_statuses=(0,), stdin_text=None):
    if not os.path.exists(cli):
        raise KestruneCliError(f"{what}: kestrune-cli not found at {cli} on worker {os.uname().nodename}")
    # kestrune-cli keeps a decompressed working copy of every compressed file it reads
    # in its cache folder, so that the window reopens it at once. On a worker that
    # reads hundreds of shards those copies would fill the disk: each run gets a cache
    # folder of its own in the worker's scratch space, removed when it ends.
    cache_home = tempfile.mkdtemp(prefix="kestrune-dask-cache-", dir=_scratch_dir())
    try:
        command, preexec = _spawn([cli, *args])
        proc = subprocess.run(
            command,
            input=stdin_text.encode() if stdin_text is not None else None,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            preexec_fn=preexec,
            env={**os.environ, "XDG_CONFIG_HOME": cache_home},
        )
    finally:
        shutil.rmtree(cache_home, ignore_errors=True)
    if proc.returncode not in ok_statuses:
        message = proc.stderr.decode(errors="replace").strip().splitlines()
        detail = message[0] if message else f"exit status {proc.returncode}"
        if proc.returncode < 0:
            detail = f"killed by signal {-proc.returncode}"
        raise KestruneCliError(f"{what}: kestrune-cli {args[0]} failed: {detail}")
    return proc.stdout


def _test_delay():
    delay = float(os.environ.get(TEST_DELAY_ENV, "0") or 0)
    if delay > 0:
        time.sleep(delay)


def shard_roles(cli, shard, extra=None):
    """The role names a shard's first line implies (a --roles object), with the
    categories of `extra` (a --roles text) replacing its own."""
    roles = json.loads(_run(cli, ["roles", shard], f"shard {shard}"))
    if extra:
        roles.update(json.loads(extra))
    return roles


def scan_shard(cli, shard, index, scan_args, want_hashes, hash_bits=0, roles=None):
    """Scans one shard, judging the chat format by `roles` when given. Returns its line
    count, failing lines per validator, its duplicates within the shard, and the hash
    and line of each line that is the first of its conversation in the shard (the
    candidates for duplicates across shards)."""
    _test_delay()
    work = tempfile.mkdtemp(prefix="kestrune-dask-", dir=_scratch_dir())
    try:
        args = ["scan", shard, "--no-metadata", *scan_args]
        if roles is not None:
            args += ["--roles", json.dumps(roles)]
        hash_path = os.path.join(work, "hashes.bin")
        if want_hashes:
            args += ["--hashes-out", hash_path]
        out = _run(cli, args, f"shard {shard}", ok_statuses=(0, 1))
        result = json.loads(out)
        if result.get("read_error"):
            raise KestruneCliError(f"shard {shard}: cannot be read to its end: {result['read_error']}")
        line_count = int(result["line_count"])
        duplicate_of = {int(k): int(v) for k, v in result.get("duplicate_of", {}).items()}
        hashes = np.zeros(0, dtype="<u8")
        lines = np.zeros(0, dtype=np.int64)
        if want_hashes:
            all_hashes = np.fromfile(hash_path, dtype="<u8")
            if all_hashes.size != line_count:
                raise KestruneCliError(
                    f"shard {shard}: {all_hashes.size} hashes for {line_count} lines"
                )
            if hash_bits:
                # Tests: hashes narrowed so that different conversations collide; the
                # confirmation must still tell them apart.
                nonzero = all_hashes != 0
                all_hashes = np.where(nonzero, (all_hashes & np.uint64((1 << hash_bits) - 1)) | np.uint64(1), 0)
                all_hashes = all_hashes.astype("<u8")
            keep = all_hashes != 0
            if duplicate_of:
                keep[np.fromiter(duplicate_of.keys(), dtype=np.int64, count=len(duplicate_of))] = False
            lines = np.flatnonzero(keep).astype(np.int64)
            hashes = all_hashes[lines]
        return {
            "index": index,
            "shard": shard,
            "line_count": line_count,
            "validation": {k: [int(x) for x in v] for k, v in result["validation"].items()},
            "duplicate_of": duplicate_of,
            "hashes": hashes,
            "lines": lines,
        }
    finally:
        shutil.rmtree(work, ignore_errors=True)


def scan_summary(scan):
    """The scan without its hashes: what the client needs for the report."""
    return {k: v for k, v in scan.items() if k not in ("hashes", "lines")}


def hash_frame(scan):
    """The first lines of a scanned shard as a dataframe partition."""
    import pandas as pd

    return pd.DataFrame(
        {
            "hash": scan["hashes"].astype(np.uint64),
            "shard": np.full(scan["lines"].size, scan["index"], dtype=np.int32),
            "line": scan["lines"],
        }
    )


def candidates_of(partition):
    """Within one partition of the shuffle (every line of a hash is in the same one):
    each line whose hash an earlier line (shard order, then line order) has, with the
    earliest such line."""
    import pandas as pd

    hashes = partition["hash"].to_numpy(dtype=np.uint64)
    shards = partition["shard"].to_numpy(dtype=np.int32)
    lines = partition["line"].to_numpy(dtype=np.int64)
    # By hash, and within a hash in global order.
    order = np.lexsort((lines, shards, hashes))
    hashes, shards, lines = hashes[order], shards[order], lines[order]
    starts_run = np.ones(hashes.size, dtype=bool)
    starts_run[1:] = hashes[1:] != hashes[:-1]
    run_starts = np.flatnonzero(starts_run)
    # For every row, the row that starts its run of equal hashes: the earliest line.
    first = np.repeat(run_starts, np.diff(np.append(run_starts, hashes.size)))
    later = ~starts_run
    return pd.DataFrame(
        {
            "hash": hashes[later],
            "shard": shards[later],
            "line": lines[later],
            "first_shard": shards[first[later]],
            "first_line": lines[first[later]],
        }
    )


def confirm_pairs(cli, pairs):
    """[(shard_a, line_a, shard_b, line_b), ...] -> [same, ...]: whether each pair of
    lines holds the same conversation, as the duplicate check decides it."""
    if not pairs:
        return []
    text = "".join(json.dumps([a, int(la), b, int(lb)]) + "\n" for a, la, b, lb in pairs)
    answers = json.loads(_run(cli, ["compare", "--pairs", "-"], f"shards {pairs[0][0]}", stdin_text=text))
    if len(answers) != len(pairs):
        raise KestruneCliError(f"kestrune-cli compare gave {len(answers)} answers for {len(pairs)} pairs")
    return [bool(x) for x in answers]


def resolve_group(cli, occurrences):
    """One hash held by different conversations (a collision): [(shard_path, index,
    line), ...] in global order -> {(index, line): (first_index, first_line)} for every
    occurrence that repeats an earlier one. Every pair is compared (in one run of
    kestrune-cli); the earliest earlier occurrence of the same conversation is the first
    of its conversation, as the comparison is an equivalence."""
    pairs = []
    for i, (shard, _, line) in enumerate(occurrences):
        for j in range(i):
            pairs.append((shard, line, occurrences[j][0], occurrences[j][2]))
    answers = iter(confirm_pairs(cli, pairs))
    origins = {}
    for i, (_, index, line) in enumerate(occurrences):
        for j in range(i):
            if next(answers) and (index, line) not in origins:
                origins[(index, line)] = (occurrences[j][1], occurrences[j][2])
    return origins


def export_shard(cli, shard, out_dir, drop_lines, line_count):
    """Writes the shard without `drop_lines` to OUT_DIR/<its name>, through a
    temporary name in the same folder that is renamed over the target: the folder never
    holds a partial shard under a shard's name."""
    _test_delay()
    name = os.path.basename(shard)
    target = os.path.join(out_dir, name)
    temp = os.path.join(out_dir, f"{TEMP_PREFIX}{uuid.uuid4().hex}-{name}")
    drop = set(int(x) for x in drop_lines)
    keep = "\n".join(str(i) for i in range(line_count) if i not in drop) + "\n"
    try:
        _run(cli, ["export", shard, temp, "--lines-from", "-"], f"shard {shard}", stdin_text=keep)
        with open(temp, "rb") as written:
            os.fsync(written.fileno())
        os.replace(temp, target)
    finally:
        if os.path.exists(temp):
            os.unlink(temp)
    return {"shard": shard, "target": target, "lines": line_count - len(drop), "bytes": os.path.getsize(target)}
