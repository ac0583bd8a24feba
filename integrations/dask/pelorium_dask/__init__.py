"""Runs pelorium's Encrypt action over a CSV table on a Dask cluster: the
table cut into parts at record ends, one task per part through `pelorium
run`, the parts joined in order. See encrypt_table."""
# A build keeps the modules it generates (_contract.py) in a folder of this
# name of its own; with it on the path they are the package's too.
__path__ = __import__("pkgutil").extend_path(__path__, __name__)

from .errors import PeloriumError
from .cluster import local_cluster
from .job import JobResult, encrypt_table
from .program import find_program

__all__ = ["encrypt_table", "local_cluster", "find_program", "JobResult", "PeloriumError"]
