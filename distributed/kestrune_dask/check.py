"""The client side of ``kestrune-dask check``: submits the tasks, shuffles the hashes,
confirms the duplicates and writes the report."""

import json
import os
import sys
import threading
import time
from dataclasses import dataclass, field
from typing import List, Optional

from . import tasks

# The scan's validators in their order (get_system_validators), with their names.
VALIDATOR_NAMES = {
    "json_validity": "JSON Syntax Errors",
    "json_string_validity": "JSON String Issues",
    "chat_format": "Chat format",
    "duplicate": "Duplicate",
    "token_limit": "Too long",
}
VALIDATOR_ORDER = list(VALIDATOR_NAMES)


class CheckError(Exception):
    """A failure of the run itself (not of the data): the message is for people."""


@dataclass
class CheckOptions:
    shards: List[str]
    report: str
    cli: str
    scheduler: Optional[str] = None
    scheduler_file: Optional[str] = None
    clean_to: Optional[str] = None
    clean_validators: Optional[List[str]] = None  # None: every enabled validator
    enable: List[str] = field(default_factory=list)
    disable: List[str] = field(default_factory=list)
    roles: Optional[str] = None
    token_limit: Optional[str] = None
    encoding: Optional[str] = None
    workers: Optional[int] = None  # LocalCluster only
    partitions: Optional[int] = None
    check_local: bool = True
    connect_timeout: float = 10.0
    quiet: bool = False


def _progress(options, text):
    if not options.quiet:
        print(f"kestrune-dask: {text}", file=sys.stderr, flush=True)


def _enabled_validators(options):
    enabled = {"json_validity", "json_string_validity", "chat_format", "duplicate"}
    for v in options.enable:
        enabled.add(v)
    for v in options.disable:
        enabled.discard(v)
    return enabled


def _connect(options):
    from distributed import Client, LocalCluster

    if options.scheduler or options.scheduler_file:
        where = options.scheduler or options.scheduler_file
        try:
            if options.scheduler_file:
                client = Client(scheduler_file=options.scheduler_file, timeout=options.connect_timeout)
            else:
                client = Client(options.scheduler, timeout=options.connect_timeout)
        except (OSError, TimeoutError, ValueError) as e:
            raise CheckError(f"cannot reach the Dask scheduler at {where}: {e}") from e
        return client, None
    workers = options.workers or os.cpu_count() or 1
    cluster = LocalCluster(
        n_workers=workers,
        threads_per_worker=1,
        processes=True,
        host="127.0.0.1",
        dashboard_address=None,
        silence_logs=40,
    )
    return Client(cluster), cluster


def _scan_args(options):
    args = []
    for v in options.enable:
        args += ["--enable", v]
    for v in options.disable:
        args += ["--disable", v]
    if options.token_limit:
        args += ["--token-limit", options.token_limit]
    if options.encoding:
        args += ["--encoding", options.encoding]
    return args


def _gather(client, futures, what, options):
    """Results in order, with progress; a task's failure becomes a CheckError."""
    from distributed import as_completed

    done = 0
    start = time.monotonic()
    try:
        for _ in as_completed(futures):
            done += 1
            if done == len(futures) or done % max(1, len(futures) // 10) == 0:
                _progress(options, f"{what}: {done}/{len(futures)} ({time.monotonic() - start:.1f} s)")
        return client.gather(futures)
    except tasks.KestruneCliError as e:
        raise CheckError(str(e)) from e
    except Exception as e:  # KilledWorker, lost scheduler...
        raise CheckError(f"{what} failed: {type(e).__name__}: {e}") from e


def run_check(options: CheckOptions) -> int:
    """Runs the check; returns the exit status (0 no failing line, 1 some)."""
    import cloudpickle

    # The workers need not have this package: the functions travel by value.
    cloudpickle.register_pickle_by_value(tasks)

    if not options.shards:
        raise CheckError("no shard given")
    if len(set(options.shards)) != len(options.shards):
        raise CheckError("a shard is given twice")
    if options.check_local:
        for shard in options.shards:
            if not os.path.isfile(shard):
                raise CheckError(f"missing shard: {shard} (no such file here; --shards-on-workers skips this check)")
    if options.clean_to:
        names = [os.path.basename(s) for s in options.shards]
        if len(set(names)) != len(names):
            raise CheckError("--clean-to: two shards have the same file name")
        os.makedirs(options.clean_to, exist_ok=True)
    enabled = _enabled_validators(options)
    clean_validators = set(options.clean_validators) if options.clean_validators is not None else set(enabled)
    unknown = clean_validators - set(VALIDATOR_NAMES)
    if unknown:
        raise CheckError(f"--clean-validators: unknown validator {sorted(unknown)[0]}")
    if options.roles is not None:
        try:
            is_object = isinstance(json.loads(options.roles), dict)
        except ValueError:
            is_object = False
        if not is_object:
            raise CheckError(f"--roles must be a JSON object: {options.roles}")
    hash_bits = int(os.environ.get("KESTRUNE_DASK_TEST_HASH_BITS", "0") or 0)

    client, cluster = _connect(options)
    try:
        return _run(client, options, enabled, clean_validators, hash_bits)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def _import_shuffle_libraries():
    import dask.dataframe  # noqa: F401
    import pandas  # noqa: F401


def _run(client, options, enabled, clean_validators, hash_bits):
    cli = options.cli
    shards = options.shards
    started = time.monotonic()
    nworkers = len(client.scheduler_info().get("workers", {}))
    _progress(options, f"{len(shards)} shards, {nworkers} workers")

    # The concatenation's chat format is judged by the roles of its first line: every
    # shard is, too. The scans take them from the task that reads them, on the cluster,
    # without a round trip through this client before they can start.
    roles = None
    if "chat_format" in enabled:
        roles = client.submit(tasks.shard_roles, cli, shards[0], options.roles, pure=False)
    scan_args = _scan_args(options)
    want_hashes = "duplicate" in enabled
    scans = [
        client.submit(tasks.scan_shard, cli, shard, i, scan_args, want_hashes, hash_bits, roles,
                      key=f"kestrune-scan-{i}-{os.urandom(4).hex()}", retries=0)
        for i, shard in enumerate(shards)
    ]
    _progress(options, f"scans submitted ({len(scans)} shards)")
    # The shuffle's libraries take a second or two to import: that happens while the
    # shards are scanned, once the scans are on their way (an import holds the
    # interpreter, and the submissions would wait for it).
    if want_hashes:
        shuffle_imports = threading.Thread(target=_import_shuffle_libraries, name="kestrune-dask-imports",
                                           daemon=True)
        shuffle_imports.start()
    # The client takes each shard's failing lines; the hashes stay on the workers.
    summaries = [client.submit(tasks.scan_summary, s, key=f"kestrune-summary-{i}-{os.urandom(4).hex()}")
                 for i, s in enumerate(scans)]

    # Duplicates across shards: the first lines of every shard, shuffled by hash. The
    # shuffle is handed to the scheduler before the scans end, so that each shard's
    # part of it runs as soon as its scan is done.
    found_parts = None
    if want_hashes:
        shuffle_imports.join()
        import dask.dataframe as dd
        import numpy as np
        import pandas as pd

        meta = pd.DataFrame({"hash": np.zeros(0, np.uint64), "shard": np.zeros(0, np.int32),
                             "line": np.zeros(0, np.int64)})
        try:
            frames = [client.submit(tasks.hash_frame, s) for s in scans]
            ddf = dd.from_delayed(frames, meta=meta, verify_meta=False)
            partitions = options.partitions or max(1, min(len(shards), 4 * max(nworkers, 1)))
            shuffled = ddf.shuffle("hash", npartitions=partitions, shuffle="tasks")
            # The partitions stay on the workers; the search for candidates runs where
            # each one is (a task of ours, sent by value: the workers need not have
            # this package).
            parts = client.compute(shuffled.to_delayed())
            found_parts = [client.submit(tasks.candidates_of, p) for p in parts]
        except Exception as e:
            raise CheckError(f"shuffle of the hashes failed: {type(e).__name__}: {e}") from e

    results = _gather(client, summaries, "scanned shards", options)

    cross = {}  # (index, line) -> (first_index, first_line)
    rejected = 0
    if want_hashes:
        try:
            found = pd.concat(client.gather(found_parts), ignore_index=True)
        except Exception as e:
            raise CheckError(f"shuffle of the hashes failed: {type(e).__name__}: {e}") from e
        _progress(options, f"{len(found)} candidate duplicates across shards ({time.monotonic() - started:.1f} s)")
        # Every candidate is confirmed by comparing the two conversations, in one task
        # per shard of the later line.
        by_shard = {}
        for row in found.itertuples(index=False):
            by_shard.setdefault(int(row.shard), []).append(
                (int(row.line), int(row.first_shard), int(row.first_line), int(row.hash)))
        confirm = {}
        for index, rows in sorted(by_shard.items()):
            pairs = [(shards[index], line, shards[fs], fl) for line, fs, fl, _ in rows]
            confirm[index] = client.submit(tasks.confirm_pairs, cli, pairs,
                                           key=f"kestrune-confirm-{index}-{os.urandom(4).hex()}")
        answers = dict(zip(confirm, _gather(client, list(confirm.values()), "confirmed shards", options))) \
            if confirm else {}
        collided = {}  # hash -> occurrences, when some candidate of it was not the same
        for index, rows in by_shard.items():
            for (line, fs, fl, h), same in zip(rows, answers[index]):
                if same:
                    cross[(index, line)] = (fs, fl)
                else:
                    rejected += 1
                    collided.setdefault(h, set()).update({(fs, fl), (index, line)})
        if collided:
            # A hash shared by different conversations: its lines are settled one by
            # one against the distinct conversations before them.
            for h in collided:
                for index, rows in by_shard.items():
                    for line, fs, fl, hh in rows:
                        if hh == h:
                            collided[h].add((index, line))
                            cross.pop((index, line), None)
            groups = [[(shards[i], i, l) for i, l in sorted(occ)] for occ in collided.values()]
            futures = [client.submit(tasks.resolve_group, cli, g, pure=False) for g in groups]
            for origins in _gather(client, futures, "hash collisions settled", options):
                cross.update(origins)
            _progress(options, f"{rejected} candidates were different conversations of equal hash (not reported)")

    # The report, shard by shard, line by line, in the validators' order.
    lines_total = 0
    failing_total = 0
    per_validator = {v: 0 for v in VALIDATOR_ORDER}
    drops = []
    cross_count = 0
    tmp_report = f"{options.report}.tmp-{os.getpid()}"
    with open(tmp_report, "w", encoding="utf-8") as out:
        for result in results:
            index = result["index"]
            shard = shards[index]
            failing = {}
            for validator, lines in result["validation"].items():
                if validator == "duplicate":
                    continue
                for line in lines:
                    failing.setdefault(line, []).append((validator, VALIDATOR_NAMES.get(validator, validator), None))
            if want_hashes:
                duplicates = {}
                for line, local_first in result["duplicate_of"].items():
                    duplicates[line] = cross.get((index, local_first), (index, local_first))
                for (i, line), origin in cross.items():
                    if i == index:
                        duplicates[line] = origin
                        cross_count += 1
                for line, (fi, fl) in duplicates.items():
                    failing.setdefault(line, []).append(
                        ("duplicate", f"Same conversation as {shards[fi]} line {fl + 1}", (fi, fl)))
            drop = []
            for line in sorted(failing):
                entries = sorted(failing[line], key=lambda e: VALIDATOR_ORDER.index(e[0])
                                 if e[0] in VALIDATOR_ORDER else len(VALIDATOR_ORDER))
                for validator, message, origin in entries:
                    record = {"shard": shard, "line": line, "validator": validator, "message": message}
                    if origin is not None:
                        record["first_shard"] = shards[origin[0]]
                        record["first_line"] = origin[1]
                    out.write(json.dumps(record, ensure_ascii=False) + "\n")
                    per_validator[validator] = per_validator.get(validator, 0) + 1
                if any(v in clean_validators for v, _, _ in entries):
                    drop.append(line)
            failing_total += len(failing)
            lines_total += result["line_count"]
            drops.append(drop)
        totals = {
            "shards": len(shards),
            "lines": lines_total,
            "failing_lines": failing_total,
            "failures": {v: n for v, n in per_validator.items() if v in enabled or n},
            "duplicates_across_shards": cross_count,
            "hash_collisions_rejected": rejected,
        }
        out.write(json.dumps({"totals": totals}) + "\n")
    os.replace(tmp_report, options.report)
    _progress(options, f"report: {options.report} ({failing_total} failing lines of {lines_total})")

    if options.clean_to:
        out_dir = os.path.abspath(options.clean_to)
        futures = [
            client.submit(tasks.export_shard, cli, shards[r["index"]], out_dir, drops[k], r["line_count"],
                          key=f"kestrune-export-{r['index']}-{os.urandom(4).hex()}")
            for k, r in enumerate(results)
        ]
        try:
            _gather(client, futures, "cleaned shards", options)
        finally:
            # Temporary files of tasks whose worker was lost mid-write.
            for name in os.listdir(out_dir):
                if name.startswith(tasks.TEMP_PREFIX):
                    try:
                        os.unlink(os.path.join(out_dir, name))
                    except OSError:
                        pass
        _progress(options, f"clean copy: {out_dir}")
    _progress(options, f"done in {time.monotonic() - started:.1f} s")
    return 1 if failing_total else 0
