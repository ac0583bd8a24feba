"""Where the pelorium program is, and which options its run knows."""
import functools
import os
import re
import shutil
import subprocess

from .errors import PeloriumError


def _installed_program():
    # Written by the install: the program's path relative to this folder.
    try:
        from ._layout import PROGRAM_FROM_PACKAGE
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), PROGRAM_FROM_PACKAGE))


def find_program(program=None, beside=None):
    """The pelorium program: program when given, else the environment variable
    PELORIUM, else the one installed beside this package (DIR/bin/pelorium),
    else beside, the one the job's client found (the same prefix on every
    host: a package sent with the job has nothing beside it), else
    `pelorium` on PATH."""
    if program:
        return os.fspath(program)
    if os.environ.get("PELORIUM"):
        return os.environ["PELORIUM"]
    for candidate in (_installed_program(), beside):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("pelorium")
    if found:
        return found
    raise PeloriumError(
        "pelorium-dask: the pelorium program was not found: set PELORIUM to its path or put it on PATH\n", 2)


@functools.lru_cache(maxsize=None)
def run_options(program):
    """The long options that `pelorium run --help` lists."""
    try:
        done = subprocess.run([program, "run", "--help"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise PeloriumError(f"pelorium-dask: cannot run {program}: {e}\n", 2) from None
    if done.returncode != 0:
        raise PeloriumError(f"pelorium-dask: {program} run --help ended with status {done.returncode}\n", 2)
    return frozenset(re.findall(r"--[a-z][a-z0-9-]*", done.stdout.decode("utf-8", "replace")))
