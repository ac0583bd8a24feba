"""encrypt_table: a table cut with `pelorium split`, one Dask task per part,
the parts joined in order."""
import dataclasses
import logging
import os
import sys
import time
import uuid

from .byteranges import local_path, read_range
from .cuts import cut_table
from .errors import PeloriumError
from .messages import merge
from .output import Output, remove_folder
from .part import PartResult, PartTask, run_part
from .program import find_program, run_options

# Linux takes at most 128 KiB for one argument; a longer header is given to
# a part on its standard input instead, before the part's rows.
_MAX_HEADER_ARGUMENT = 100_000
_NEEDED = ("--header-line", "--no-header-output", "--first-row")


@dataclasses.dataclass(frozen=True)
class JobResult:
    output: str
    parts: int
    rows: int
    messages: str  # what the job printed: the warnings, as a single run prints them


def _print(stream, text):
    if stream is None or not text:
        return
    stream.flush()
    if hasattr(stream, "buffer"):
        stream.buffer.write(text.encode("utf-8", "surrogateescape"))
        stream.buffer.flush()
    else:
        stream.write(text)
        stream.flush()


def _part_size(blocksize):
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes

        try:
            size = parse_bytes(blocksize)
        except ValueError:
            raise PeloriumError(f"pelorium-dask: blocksize '{blocksize}': expected bytes such as 64MB\n", 2) from None
    else:
        size = blocksize
    if not isinstance(size, int) or size <= 0:
        raise PeloriumError(f"pelorium-dask: blocksize {blocksize!r}: expected a positive number of bytes\n", 2)
    return size


def _header_record(header):
    """The header's bytes without its line end."""
    for end in (b"\r\n", b"\n", b"\r"):
        if header.endswith(end):
            return header[: -len(end)]
    return header


def local_cluster(workers=None, **options):
    """A cluster on this machine: a worker process of one thread per core,
    reachable on 127.0.0.1 only, no dashboard, its connections encrypted and
    authenticated with credentials made for it (other users of the machine
    cannot give it tasks). Returns (cluster, client)."""
    from distributed import Client, LocalCluster

    workers = workers or len(os.sched_getaffinity(0))
    settings = dict(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                    dashboard_address=None, security=True, silence_logs=logging.ERROR)
    settings.update(options)
    cluster = LocalCluster(**settings)
    try:
        client = Client(cluster)
        client.wait_for_workers(workers, timeout=120)
    except BaseException:
        cluster.close()
        raise
    return cluster, client


def _tasks(options, action, source, cuts, names, delimiter, run_options_given, threads, stop, explicit):
    header = read_range(source, 0, cuts[0].offset)
    record = _header_record(header)
    as_argument = len(record) <= _MAX_HEADER_ARGUMENT and b"\0" not in record
    common = []
    if delimiter is not None:
        common += ["--delimiter", delimiter]
    if threads and "--threads" in options:
        common += ["--threads", str(threads)]
    if "--no-progress" in options:
        common += ["--no-progress"]
    common += list(run_options_given)
    # The first part holds the header and at least one row: a part without
    # rows would write the input's header, without the columns the action adds.
    bounds = [0] + [c.offset for c in cuts[1:-1] if c.rows > 0] + [cuts[-1].offset]
    starts = {c.offset: c for c in cuts}
    tasks = []
    for index in range(len(bounds) - 1):
        start, end = bounds[index], bounds[index + 1]
        argv = ["run", action, "-", "-o", names[index]]
        prefix = b""
        if index > 0:
            cut = starts[start]
            argv += ["--no-header-output", "--first-row", str(cut.rows)]
            first_line = cut.lines + 1
            if as_argument:
                argv += ["--header-line", record]
            else:
                prefix = header
                first_line -= cuts[0].lines
            if "--first-line" in options:
                argv += ["--first-line", str(first_line)]
        tasks.append(PartTask(index=index, source=source, start=start, end=end, argv=tuple(argv + common),
                              prefix=prefix, program=explicit, stop=stop))
    return tasks


def encrypt_table(action_xml, input_csv, output, blocksize="64MB", client=None, *, program=None, delimiter=None,
                  run_options_given=(), threads=1, workers=None, messages=sys.stderr, timeout=None):
    """Runs the action of action_xml over the CSV table input_csv on a Dask
    cluster and writes the result to output, as `pelorium run action_xml
    input_csv -o output` would.

    The table is cut at record ends into parts of about blocksize bytes
    (`pelorium split`); each part is a task on the client's cluster (a
    LocalCluster on this machine when client is None) that pipes its bytes
    through `pelorium run`. The parts are joined in order into output, which
    is replaced only when every part succeeded; an output ending with "/" is
    a folder that receives the parts (part-00000.csv holds the header).
    Paths must be the same on every worker (a shared file system).

    Messages go to messages (standard error; None: nowhere) as a single run
    prints them. A part that fails stops the job: PeloriumError with that
    part's message and exit status, and no output is left.

    program: the pelorium program (otherwise PELORIUM, the one installed beside
    this package, or PATH; on each worker). delimiter: the input's field
    delimiter. run_options_given: more options of `pelorium run` (--type
    NAME=TYPE, --names FILE with a path the workers see). threads: the threads
    of each part's run (where pelorium knows --threads). workers: the worker
    processes of the local cluster (default: one per core). timeout: seconds
    the job may take once the cluster is there.
    """
    try:
        result = _encrypt_table(action_xml, input_csv, output, blocksize, client, program, delimiter,
                                tuple(run_options_given), threads, workers, timeout)
    except PeloriumError as e:
        _print(messages, e.messages)
        raise
    _print(messages, result.messages)
    return result


def _encrypt_table(action_xml, input_csv, output, blocksize, client, program, delimiter, run_options_given,
                   threads, workers, timeout):
    local = find_program(program)
    options = run_options(local)
    missing = [o for o in _NEEDED if o not in options]
    if missing:
        raise PeloriumError(f"pelorium-dask: {local} run does not know {', '.join(missing)}: a newer pelorium is needed\n", 2)
    part_size = _part_size(blocksize)
    input_name = os.fspath(input_csv)
    try:
        source = os.path.abspath(local_path(input_name))
    except ValueError as e:
        raise PeloriumError(f"pelorium-dask: {e}\n", 2) from None
    action = os.path.abspath(os.fspath(action_xml))
    if not os.path.isfile(action):
        raise PeloriumError(f"pelorium-dask: {action_xml}: not found\n", 2)
    target = Output(output, [source, action])
    # Here the name as given: split's messages name it as a run's would.
    cuts = cut_table(local, source if "://" in input_name else input_name, part_size, delimiter)

    own_cluster = None
    if client is None:
        own_cluster, client = local_cluster(workers)
    folder = target.parts_folder()
    futures = []
    stop = None
    try:
        from distributed import Variable, wait

        bounds = 1 + sum(1 for c in cuts[1:-1] if c.rows > 0)
        width = max(5, len(str(bounds - 1)))
        names = [os.path.join(folder, f"part-{i:0{width}d}.csv") for i in range(bounds)]
        stop_name = f"pelorium-dask-stop-{uuid.uuid4().hex}"
        stop = Variable(stop_name, client=client)
        stop.set(bounds)
        tasks = _tasks(options, action, source, cuts, names, delimiter, run_options_given, threads,
                       stop_name, os.fspath(program) if program else None)
        results = {}
        failed = None
        # Earlier parts first, so that a failure is known as early as its row.
        futures = [client.submit(run_part, t, key=f"pelorium-part-{uuid.uuid4().hex}-{t.index}",
                                 priority=len(tasks) - t.index, pure=False) for t in tasks]
        index_of = {f.key: t.index for f, t in zip(futures, tasks)}
        deadline = None if timeout is None else time.monotonic() + timeout
        remaining = set(futures)
        while remaining:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                raise TimeoutError
            done, remaining = wait(remaining, timeout=left, return_when="FIRST_COMPLETED")
            for future in done:
                index = index_of[future.key]
                try:
                    result = future.result()
                except Exception as e:  # the task could not run (a worker lost, a module missing)
                    result = PartResult(index, 2, f"pelorium-dask: part {index} failed on the cluster: "
                                                  f"{type(e).__name__}: {e}\n")
                results[index] = result
                if result.status not in (0, None) and (failed is None or index < failed):
                    failed = index
                    stop.set(index)
        if failed is None and any(results[i].status is None for i in range(len(tasks))):
            failed = min(i for i in range(len(tasks)) if results[i].status is None)
            results[failed] = PartResult(failed, 2, f"pelorium-dask: part {failed} was stopped\n")
        last = len(tasks) - 1 if failed is None else failed
        status = 0 if failed is None else results[failed].status
        text = merge([results[i].messages for i in range(last + 1)], status, input_name)
        if failed is not None:
            raise PeloriumError(text, status)
        target.commit(names, folder)
        if target.folder:
            folder = None
        return JobResult(output=target.name, parts=len(tasks), rows=cuts[-1].rows, messages=text)
    except TimeoutError:
        raise PeloriumError(f"pelorium-dask: the job did not end within {timeout} seconds\n", 2) from None
    finally:
        _finish(client, futures, stop)
        if folder is not None:
            remove_folder(folder)
        if own_cluster is not None:
            client.close()
            own_cluster.close()


def _finish(client, futures, stop):
    """Stops what still runs and waits for it, so that no part is written
    after the parts' folder is gone."""
    if not futures:
        return
    from distributed import wait

    if any(not f.done() for f in futures):
        try:
            stop.set(-1)
            wait(futures, timeout=120)
        except Exception:
            pass
    client.cancel(futures)
