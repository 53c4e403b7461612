"""kestrune-dask: command line."""

import argparse
import logging
import os
import shutil
import sys

from .check import VALIDATOR_NAMES, CheckError, CheckOptions, run_check

DESCRIPTION = """\
Runs Kestrune's checks (JSON syntax, JSON in strings, chat format, duplicates and,
when enabled, the token limit) over every shard of a dataset on a Dask cluster, with
duplicates found across shards, and writes a JSON Lines report: one line per failure
(shard, line, validator, message), then one line of totals. Lines count non-blank
lines from 0, as kestrune-cli does; the message names lines from 1, as the window does.
Exit status: 0 no failing line, 1 some lines fail, 2 the run itself failed."""


def find_cli(option):
    """kestrune-cli: --kestrune-cli, $KESTRUNE_CLI, PATH, then the build tree beside
    this package."""
    if option:
        return os.path.abspath(option)
    if os.environ.get("KESTRUNE_CLI"):
        return os.path.abspath(os.environ["KESTRUNE_CLI"])
    found = shutil.which("kestrune-cli")
    if found:
        return os.path.abspath(found)
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for candidate in ("build/bin/kestrune-cli", "build/stage/bin/kestrune-cli"):
        path = os.path.join(os.path.dirname(here), candidate)
        if os.access(path, os.X_OK):
            return path
    return None


class _ClosingTimeoutFilter(logging.Filter):
    """Drops the one record the scheduler connection leaves when the client closes:
    the timer of its batched sends, ended by the close, is reported as an exception
    nobody retrieved. It says nothing about the check."""

    def filter(self, record):
        text = record.getMessage()
        return not ("Future exception was never retrieved" in text and "TimeoutError('Timeout')" in text)


def exit_now(status):
    """Ends the process with `status` once the run is over. The report is written and
    the cluster let go by then; what Python's own shutdown would add is the teardown of
    the dask, pandas and numpy modules, up to half a second, so it is skipped. A process
    this one started and still has (none is expected) gets the usual shutdown."""
    import multiprocessing

    logging.shutdown()
    sys.stdout.flush()
    sys.stderr.flush()
    if multiprocessing.active_children():
        raise SystemExit(status)
    os._exit(status)


def main(argv=None):
    logging.getLogger("asyncio").addFilter(_ClosingTimeoutFilter())
    parser = argparse.ArgumentParser(prog="kestrune-dask", description=DESCRIPTION,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    check = sub.add_parser("check", help="check shards and write a report",
                           description=DESCRIPTION, formatter_class=argparse.RawDescriptionHelpFormatter)
    check.add_argument("shards", nargs="+", metavar="SHARD",
                       help="dataset shards (.jsonl, .jsonl.gz, .jsonl.zst, .json), in their global order")
    check.add_argument("--report", required=True, metavar="OUT.jsonl", help="the JSON Lines report to write")
    where = check.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="the Dask scheduler, e.g. tcp://10.0.0.5:8786 (default: a local cluster of "
                            "this machine's cores on 127.0.0.1)")
    where.add_argument("--scheduler-file", metavar="PATH", help="the scheduler's --scheduler-file")
    check.add_argument("--workers", type=int, metavar="N", help="local cluster only: worker processes "
                       "(default: one per core)")
    check.add_argument("--clean-to", metavar="DIR",
                       help="write each shard without its failing lines to DIR (same file name and "
                            "compression), through kestrune-cli export")
    check.add_argument("--clean-validators", metavar="IDS",
                       help="comma-separated validators whose failures --clean-to drops (default: every "
                            "enabled one; known: " + ", ".join(VALIDATOR_NAMES) + ")")
    check.add_argument("--enable", action="append", default=[], metavar="VALIDATOR_ID",
                       help="as kestrune-cli scan (token_limit is off unless enabled)")
    check.add_argument("--disable", action="append", default=[], metavar="VALIDATOR_ID")
    check.add_argument("--roles", metavar="JSON", help="as kestrune-cli scan; otherwise the roles of the "
                       "first shard's first line judge every shard")
    check.add_argument("--token-limit", metavar="N")
    check.add_argument("--encoding", metavar="E")
    check.add_argument("--kestrune-cli", metavar="PATH",
                       help="kestrune-cli as the workers find it (default: $KESTRUNE_CLI, then PATH, then "
                            "the build tree); the same path on every worker")
    check.add_argument("--partitions", type=int, metavar="N", help="partitions of the hash shuffle")
    check.add_argument("--shards-on-workers", action="store_true",
                       help="the shards are local to the workers: do not check that they exist here")
    check.add_argument("--connect-timeout", type=float, default=10.0, metavar="S")
    check.add_argument("--quiet", action="store_true", help="no progress on stderr")
    args = parser.parse_args(argv)

    cli = find_cli(args.kestrune_cli)
    if cli is None:
        print("kestrune-dask: error: kestrune-cli not found (give --kestrune-cli PATH or set KESTRUNE_CLI)",
              file=sys.stderr)
        return 2
    if not args.scheduler and not args.scheduler_file and not os.access(cli, os.X_OK):
        print(f"kestrune-dask: error: kestrune-cli is not an executable: {cli}", file=sys.stderr)
        return 2
    options = CheckOptions(
        shards=list(args.shards),
        report=args.report,
        cli=cli,
        scheduler=args.scheduler,
        scheduler_file=args.scheduler_file,
        clean_to=args.clean_to,
        clean_validators=[v.strip() for v in args.clean_validators.split(",") if v.strip()]
        if args.clean_validators is not None else None,
        enable=args.enable,
        disable=args.disable,
        roles=args.roles,
        token_limit=args.token_limit,
        encoding=args.encoding,
        workers=args.workers,
        partitions=args.partitions,
        check_local=not args.shards_on_workers,
        connect_timeout=args.connect_timeout,
        quiet=args.quiet,
    )
    try:
        return run_check(options)
    except CheckError as e:
        print(f"kestrune-dask: error: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("kestrune-dask: interrupted", file=sys.stderr)
        return 130
