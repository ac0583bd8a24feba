"""Runs pelorium's Encrypt action over a CSV table on a Dask cluster: the
table cut into parts at record ends, one task per part through `pelorium
run`, the parts joined in order. See encrypt_table."""
from .errors import PeloriumError
from .cluster import local_cluster
from .job import JobResult, encrypt_table
from .program import find_program

__all__ = ["encrypt_table", "local_cluster", "find_program", "JobResult", "PeloriumError"]
