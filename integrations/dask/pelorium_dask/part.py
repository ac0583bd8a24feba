"""One part of the table on a worker: its byte range piped through
`pelorium run`, which writes the part's file."""
import dataclasses
import os
import socket
import subprocess
import tempfile
import time
import typing

from .byteranges import copy_range, write_all
from .errors import PeloriumError
from .program import find_program

# How often a running part asks whether an earlier part failed.
_STOP_POLL_SECONDS = 0.25


@dataclasses.dataclass(frozen=True)
class PartTask:
    index: int
    source: str                 # the input, as every worker sees it
    start: int                  # the part's bytes: [start, end)
    end: int
    argv: typing.Tuple          # pelorium run's arguments (bytes or str), the program left out
    output: str                 # the part's file, written from pelorium's standard output
    prefix: bytes = b""         # bytes to give before the part's own (a header too long for an argument)
    program: typing.Optional[str] = None  # None: found on the worker
    stop: typing.Optional[str] = None     # the job's Variable: parts after the index it holds stop


@dataclasses.dataclass(frozen=True)
class PartResult:
    index: int
    status: typing.Optional[int]  # pelorium's exit status; None: stopped, not run to its end
    messages: str                 # what pelorium printed on standard error


def _stopper(task):
    """A function telling whether the job wants this part to stop: an earlier
    part failed (or the job is ending). Asks the scheduler now and then."""
    if task.stop is None:
        return lambda: False
    from distributed import Variable

    variable = Variable(task.stop)
    state = {"asked": None, "stop": False}

    def stopped():
        now = time.monotonic()
        if state["asked"] is None or now - state["asked"] >= _STOP_POLL_SECONDS:
            state["asked"] = now
            try:
                state["stop"] = variable.get(timeout=30) < task.index
            except Exception:  # the scheduler is away: the job ends anyway
                pass
        return state["stop"]

    return stopped


def run_part(task):
    """Runs one part; returns its PartResult (failures too: the job decides
    which part's message counts)."""
    stopped = _stopper(task)
    if stopped():
        return PartResult(task.index, None, "")
    try:
        program = task.program or find_program()
    except PeloriumError as e:
        return PartResult(task.index, 2, f"{str(e).rstrip()} on {socket.gethostname()}\n")
    # The part goes straight into its file: it is the job's to keep or to
    # drop, and only the joined output needs to reach the disk.
    try:
        part = os.open(task.output, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except OSError as e:
        return PartResult(task.index, 2, f"pelorium-dask: {task.output}: cannot write: {e.strerror}\n")
    with tempfile.TemporaryFile() as errors:
        try:
            result = _run(task, program, stopped, part, errors)
        finally:
            os.close(part)
    if result.status != 0:
        try:
            os.unlink(task.output)
        except OSError:
            pass
    return result


def _run(task, program, stopped, part, errors):
    """pelorium run over the part's bytes, its table into part, its messages into errors."""
    try:
        process = subprocess.Popen([program, *task.argv], stdin=subprocess.PIPE, stdout=part, stderr=errors,
                                   close_fds=True)
    except OSError as e:
        return PartResult(task.index, 2,
                          f"pelorium-dask: cannot run {program} on {socket.gethostname()}: {e.strerror}\n")
    complete = True
    failure = None
    try:
        fd = process.stdin.fileno()
        if task.prefix:
            write_all(fd, task.prefix)
        complete = copy_range(task.source, task.start, task.end, fd, keep_going=lambda: not stopped())
    except BrokenPipeError:
        pass  # pelorium stopped reading: its status says why
    except (OSError, ValueError) as e:
        failure = (f"pelorium-dask: {task.source}: cannot read bytes {task.start} to {task.end} "
                   f"on {socket.gethostname()}: {getattr(e, 'strerror', None) or e}\n")
    finally:
        try:
            process.stdin.close()
        except BrokenPipeError:
            pass
    if not complete or failure:
        process.kill()
        process.wait()
        return PartResult(task.index, None if failure is None else 2, failure or "")
    status = process.wait()
    errors.seek(0)
    text = errors.read().decode("utf-8", "surrogateescape")
    return PartResult(task.index, status, text)
