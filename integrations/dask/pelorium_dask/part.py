"""One part of the table on a worker: its byte range through `pelorium
run`, which writes the part's file.

Dask runs a task again when the worker running it is lost, and may have
run it to its end already (a result not yet collected). So each attempt
writes a file of its own, renamed to the part's name only when its run
succeeded, and the attempt's pelorium dies with its worker. A part of the
job's own processes, which runs once, may write into its place in the
output instead."""
import collections
import fcntl
import functools
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from .byteranges import copy_range, local_path, write_all
from .errors import PeloriumError
from .program import cipher_refusal, find_program, key_checks, this_host
from .stop import asker

# How often a running part asks whether it is to stop.
_STOP_POLL_SECONDS = 0.25
# How long a part waits for the scheduler's answer whether to stop; no answer
# means no scheduler to take the part's result.
_STOP_ASK_SECONDS = 10
_F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
_PIPE_BYTES = 1 << 20


# The classes of a part are named tuples: dataclasses would cost the
# command more to import than all the rest of its modules.
PartTask = collections.namedtuple(
    "PartTask", "index source start end argv output prefix program stop beside slots ciphers to_end",
    defaults=(b"", None, None, None, None, (), False))
PartTask.__doc__ = """One part's task. source: the input, as every worker sees it;
start, end: the part's bytes [start, end); argv: pelorium run's arguments
(bytes or str), the program left out; output: the part's file, written from
pelorium's standard output; prefix: bytes to give before the part's own (a
header too long for an argument); program: None, found on the worker; stop:
the job's stop (stop.py), parts after the index it holds stop; beside: the
client's pelorium, the same prefix on every host; slots: parts at once by
host, its --threads is a share; ciphers: of each action (a flow's in
order), its cipher, which a worker's pelorium must know, and its file, for
the message; to_end: the part runs to the table's end, its run reads the
file itself from start on, which is faster than a pipe."""

PartResult = collections.namedtuple("PartResult", "index status messages")
PartResult.__doc__ = """status: pelorium's exit status, None when stopped before its
end; messages: what pelorium printed on standard error."""


def _stopper(task, part):
    """A function telling whether this part is to stop: an earlier part
    failed or the job is ending (the job's stop says so), the scheduler
    does not answer, or the job removed the attempt's file."""
    job = None if task.stop is None else asker(task.stop, _STOP_ASK_SECONDS)
    state = {"asked": None, "stop": False}

    def stopped():
        now = time.monotonic()
        if state["stop"] or (state["asked"] is not None and now - state["asked"] < _STOP_POLL_SECONDS):
            return state["stop"]
        state["asked"] = now
        try:
            gone = os.fstat(part).st_nlink == 0
        except OSError:
            gone = True
        if gone:
            state["stop"] = True
        elif job is not None:
            try:
                state["stop"] = job() < task.index
            except Exception:  # the scheduler is away: nobody takes this part's result
                state["stop"] = True
        return state["stop"]

    return stopped


def _threads(task):
    """The arguments that give the part its share of its host's cores: the
    host's cores over the parts its workers run at once, and at least two,
    the batch path (one thread would run the row function, row by row)."""
    if task.slots is None:
        return []
    from distributed import get_worker
    from distributed.comm import get_address_host

    try:
        worker = get_worker()
        slots = task.slots.get(get_address_host(worker.address)) or getattr(worker, "nthreads", 1)
    except Exception:  # not on a worker
        slots = 1
    return ["--threads", str(max(2, len(os.sched_getaffinity(0)) // max(1, slots)))]


@functools.lru_cache(maxsize=None)
def _with_parent():
    """The command prefix that ends the child with the process that started
    it (util-linux's setpriv: PR_SET_PDEATHSIG, set before pelorium starts).
    Without it, the child still ends soon after its worker: its input closes."""
    setpriv = shutil.which("setpriv")
    return (setpriv, "--pdeathsig", "KILL", "--") if setpriv else ()


def _refusal(given, beside, ciphers, host):
    """(the program, why it cannot run the actions on this host or None);
    PeloriumError when there is none to be found."""
    program = given or find_program(beside=beside)
    # Said here: setpriv would only say that it failed to execute it (127).
    if shutil.which(program) is None:
        named = (" (named by --program)" if given
                 else " (named by PELORIUM there)" if os.environ.get("PELORIUM") == program else "")
        return program, f"pelorium-dask: host {host} has no program {program}{named}\n"
    for cipher, action in ciphers:
        refused = cipher_refusal(program, cipher, action, host)
        if refused:
            return program, refused
    return program, None


def check_worker(program, beside, ciphers, actions):
    """On a worker, before the first part: (why its pelorium cannot run the
    actions or None, the check values of their keys as it reads them or
    None)."""
    host = this_host()
    try:
        program, refused = _refusal(program, beside, ciphers, host)
        return refused, None if refused else key_checks(program, actions, host)
    except PeloriumError as e:
        return f"{str(e).rstrip()} on {host}\n", None


def run_part(task, into=None):
    """Runs one part; returns its PartResult (failures too: the job decides
    which part's message counts). into: a descriptor of the job's output,
    where the part's run writes at its end (the part's place) while nothing
    else does; otherwise the part writes an attempt's file, renamed to
    task.output when it succeeded."""
    host = this_host()
    try:
        program, refused = _refusal(task.program, task.beside, task.ciphers, host)
    except PeloriumError as e:
        return PartResult(task.index, 2, f"{str(e).rstrip()} on {host}\n")
    if refused:
        return PartResult(task.index, 2, refused)
    if into is not None:
        # In place, the run starts the output's writeback as -o does.
        return _attempt(task, program, host, into, ("--write-back",))
    # The part goes straight into its file: it is the job's to keep or to
    # drop, and only the joined output needs to reach the disk.
    attempt = f"{task.output}.{os.urandom(8).hex()}.attempt"
    try:
        part = os.open(attempt, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
    except OSError as e:
        return PartResult(task.index, 2, f"pelorium-dask: {task.output}: cannot write on {host}: {e.strerror}\n")
    try:
        result = _attempt(task, program, host, part)
    finally:
        os.close(part)
    try:
        if result.status == 0:
            os.replace(attempt, task.output)
            attempt = None
    except OSError as e:
        result = PartResult(task.index, 2, f"pelorium-dask: {task.output}: cannot write on {host}: {e.strerror}\n")
    finally:
        if attempt is not None:
            try:
                os.unlink(attempt)
            except OSError:
                pass
    return result


def _attempt(task, program, host, part, more=()):
    """One run of the part into the descriptor part (more: options of the
    run), unless the job said to stop first."""
    stopped = _stopper(task, part)
    if stopped():
        return PartResult(task.index, None, "")
    with tempfile.TemporaryFile() as errors:
        return _run(task, [program, *task.argv, *more, *_threads(task)], stopped, part, errors, host)


def _start(task, argv, part, errors):
    """The part's pelorium; its standard input the table itself from the
    part's start when the part runs to the table's end, else a pipe."""
    given = None
    if task.to_end and not task.prefix:
        given = os.open(local_path(task.source), os.O_RDONLY | os.O_CLOEXEC)
    try:
        if given is not None:
            os.lseek(given, task.start, os.SEEK_SET)
        # The child has a session of its own: a terminal's Ctrl-C reaches
        # the job, which stops its parts itself.
        return subprocess.Popen([*_with_parent(), *argv], stdin=subprocess.PIPE if given is None else given,
                                stdout=part, stderr=errors, close_fds=True, start_new_session=True)
    finally:
        if given is not None:
            os.close(given)


def _fill(task, process, stopped):
    """Writes the part's bytes into its run's pipe; False when the part was
    stopped meanwhile."""
    fd = process.stdin.fileno()
    try:
        # Fewer wake-ups of both sides; the system's limit may refuse it.
        fcntl.fcntl(fd, _F_SETPIPE_SZ, _PIPE_BYTES)
    except OSError:
        pass
    os.set_blocking(fd, False)
    complete = not task.prefix or write_all(fd, task.prefix, keep_going=lambda: not stopped())
    return complete and copy_range(task.source, task.start, task.end, fd, keep_going=lambda: not stopped())


def _status_within(process, seconds, stopped):
    """The process's status once it ends, asking every seconds whether the
    job stopped (None then). Popen's own wait with a timeout polls and hears
    of the end up to 50 ms late; a pidfd wakes as the process ends."""
    try:
        fd = os.pidfd_open(process.pid)
    except (AttributeError, OSError):
        fd = None
    try:
        while True:
            if fd is None:
                try:
                    return process.wait(timeout=seconds)
                except subprocess.TimeoutExpired:
                    pass
            elif select.select([fd], [], [], seconds)[0]:
                return process.wait()
            if stopped():
                return None
    finally:
        if fd is not None:
            os.close(fd)


def _run(task, argv, stopped, part, errors, host):
    """pelorium run over the part's bytes, its table into part, its messages
    into errors."""
    try:
        process = _start(task, argv, part, errors)
    except OSError as e:
        return PartResult(task.index, 2, f"pelorium-dask: cannot run {argv[0]} on {host}: {e.strerror}\n")
    complete = True
    failure = None
    if process.stdin is not None:
        try:
            complete = _fill(task, process, stopped)
        except BrokenPipeError:
            pass  # pelorium stopped reading: its status says why
        except (OSError, ValueError) as e:
            failure = (f"pelorium-dask: {task.source}: cannot read bytes {task.start} to {task.end} "
                       f"on {host}: {getattr(e, 'strerror', None) or e}\n")
        finally:
            try:
                process.stdin.close()
            except BrokenPipeError:
                pass
    if complete and failure is None:
        status = _status_within(process, _STOP_POLL_SECONDS, stopped)
        complete = status is not None
    if not complete or failure:
        process.kill()
        process.wait()
        return PartResult(task.index, None if failure is None else 2, failure or "")
    errors.seek(0)
    text = errors.read().decode("utf-8", "surrogateescape")
    if status < 0:  # killed by a signal: not an exit status of pelorium's
        text += f"pelorium-dask: part {task.index}: {argv[0]} was killed by {signal.Signals(-status).name} on {host}\n"
        status = 2
    return PartResult(task.index, status, text)
