"""Runs pelorium's Encrypt action over a CSV table on a Dask cluster: the
table cut into parts at record ends, one task per part through `pelorium
run`, the parts joined in order. See encrypt_table."""
import os as _os
import sys as _sys

# A build keeps the modules it generates (_contract.py) in a folder of this
# name of its own; with it on the path they are the package's too (as
# pkgutil.extend_path would make it, without its imports).
__path__ += [p for p in (_os.path.join(e or ".", __name__) for e in _sys.path if isinstance(e, str))
             if p not in __path__ and _os.path.isdir(p)]

from .errors import PeloriumError
from .cluster import local_cluster
from .job import JobResult, encrypt_table
from .program import find_program

__all__ = ["encrypt_table", "local_cluster", "find_program", "JobResult", "PeloriumError"]
