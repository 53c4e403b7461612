"""kestrune-dask: Kestrune's checks across the shards of a dataset on a Dask cluster.

Every shard is scanned by ``kestrune-cli scan`` on a worker; the conversation hashes of
the lines are shuffled by hash value with a Dask dataframe shuffle, so that duplicates
across shards meet; every candidate is confirmed by ``kestrune-cli compare`` before it
is reported, and the cleaned copy is written by ``kestrune-cli export``.
"""

from .check import CheckOptions, CheckError, run_check  # noqa: F401

__all__ = ["CheckOptions", "CheckError", "run_check"]
