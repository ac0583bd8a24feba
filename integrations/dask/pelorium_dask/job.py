"""encrypt_table: a table cut with `pelorium split`, one Dask task per part,
the parts joined in order."""
import dataclasses
import math
import os
import sys
import time
import uuid

from .byteranges import local_path, read_range
from .cluster import cpus, failure_text, local_cluster, local_parts_at_once, lost, slots_by_host
from .cuts import cuts, parts
from .errors import PeloriumError
from .interrupt import shielded
from .messages import MESSAGE_OPTIONS, flow_labels, merge
from .output import Output, remove_folder
from .part import PartResult, PartTask, check_worker, run_part
from .program import action_cipher, cipher_refusal, find_program, run_options
from .ship import send_package

# Linux takes at most 128 KiB for one argument; a longer header is given to
# a part on its standard input instead, before the part's rows.
_MAX_HEADER_ARGUMENT = 100_000
_NEEDED = ("--header-line", "--no-header-output", "--first-row")
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# A table that starts so is compressed (as pelorium run knows it by them).
_COMPRESSED = ((b"\x1f\x8b", "gzip"), (b"\x28\xb5\x2f\xfd", "zstd"))
# Parts a slot of the cluster gets, so that the last ones end together; a
# part is not smaller than a run's start is worth.
_PARTS_A_SLOT = 4
_SMALLEST_PART = 4 << 20
# Seconds: for a first worker of a cluster, and for the parts to stop once
# the job ends without them.
WAIT_FOR_WORKERS = 10
_STOP_WAIT = 30
# Seconds between two looks whether the scheduler is still there.
_LOOK = 0.5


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


def _part_size(blocksize, input_size, slots):
    """The size of a part: blocksize, or for "auto" (or None) a few parts a
    slot of the cluster."""
    if blocksize is None or blocksize == "auto":
        return max(_SMALLEST_PART, math.ceil(input_size / (_PARTS_A_SLOT * max(1, slots))))
    if isinstance(blocksize, str):
        from dask.utils import parse_bytes

        try:
            size = parse_bytes(blocksize)
        except ValueError:
            raise PeloriumError(f"pelorium-dask: blocksize '{blocksize}': expected auto or bytes such as "
                                "64MB\n", 2) from None
    else:
        size = blocksize
    if not isinstance(size, int) or size <= 0:
        raise PeloriumError(f"pelorium-dask: blocksize {blocksize!r}: expected a positive number of bytes\n", 2)
    return size


def _header_record(header):
    """The header's bytes without its line end, nor the byte-order mark that
    a run takes off the start of its input (and writes back with the header)."""
    if header.startswith(_BYTE_ORDER_MARK):
        header = header[len(_BYTE_ORDER_MARK):]
    for end in (b"\r\n", b"\n", b"\r"):
        if header.endswith(end):
            return header[: -len(end)]
    return header


class _PartArguments:
    """pelorium run's arguments for each part."""

    def __init__(self, options, actions, header, header_cut, delimiter, run_options_given, threads):
        self.actions = ["run", actions[0]]
        for action in actions[1:]:
            self.actions += ["--then", action]
        self.header = header
        self.header_lines = header_cut.lines
        self.record = _header_record(header)
        self.as_argument = len(self.record) <= _MAX_HEADER_ARGUMENT and b"\0" not in self.record
        self.first_line = "--first-line" in options
        common = []
        if delimiter is not None:
            common += ["--delimiter", delimiter]
        if threads is not None and "--threads" in options:
            common += ["--threads", str(threads)]
        if "--no-progress" in options:
            common += ["--no-progress"]
        # Its messages as records, which merge reads.
        self.common = common + list(MESSAGE_OPTIONS) + list(run_options_given)

    def of(self, part):
        """(argv, prefix): the arguments, and the bytes to give before the part's own."""
        argv = self.actions + ["-"]
        prefix = b""
        if part.first is not None:
            argv += ["--no-header-output", "--first-row", str(part.first.rows)]
            first_line = part.first.lines + 1
            if self.as_argument:
                # One argument: a header that looks like an option stays a value.
                argv.append(b"--header-line=" + self.record)
            else:
                prefix = self.header
                first_line -= self.header_lines
            if self.first_line:
                argv += ["--first-line", str(first_line)]
        return tuple(argv + self.common), prefix


def encrypt_table(action_xml, input_csv, output, blocksize="auto", client=None, *, then=(), program=None,
                  delimiter=None, run_options_given=(), strict=False, threads=None, workers=None, messages=sys.stderr,
                  timeout=None,
                  send_package=True, wait_for_workers=WAIT_FOR_WORKERS):
    """Runs the action of action_xml over the CSV table input_csv on a Dask
    cluster and writes the result to output, as `pelorium run action_xml
    input_csv -o output` would; with then (more action files), the flow of
    them all, as `pelorium run action_xml --then THEN... input_csv -o output`.

    The table is cut at record ends into parts (`pelorium split`) of
    blocksize bytes, or with "auto" of a size that gives each slot of the
    cluster (a worker thread) a few parts; each part is a task on the
    client's cluster (a cluster inside this process when client is None)
    that pipes its bytes through `pelorium run`. The parts are joined in
    order into output, which is replaced only when every part succeeded; an
    output ending with "/" is a folder that receives the parts
    (part-00000.csv holds the header). Paths must be the same on every worker
    (a shared file system).

    Messages go to messages (standard error; None: nowhere) as a single run
    prints them. A part that fails stops the job: PeloriumError with that
    part's message and exit status, and no output is left; so does a lost
    scheduler (status 2). Whatever ends the job (KeyboardInterrupt too), its
    parts are stopped and its parts folder and temporary files removed.

    program: the pelorium program (otherwise PELORIUM, the one installed beside
    this package, or PATH; on each worker). delimiter: the input's field
    delimiter. run_options_given: more options of `pelorium run` (--type
    NAME=TYPE, --names FILE with a path the workers see). strict: as `pelorium
    run --strict`, a value that decrypts to invalid characters stops the job
    (status 1) at its row. threads: the threads
    of each part's run (where pelorium knows --threads; default: its worker's
    share of the host's cores). workers: the parts at once of the cluster in
    this process (default: a few). timeout: seconds to wait for the parts once
    they are on the cluster. send_package: give client's workers this package
    with the job (a worker need not have it installed). wait_for_workers:
    seconds to wait for a first worker of client's cluster.
    """
    try:
        given = tuple(run_options_given) + (("--strict",) if strict else ())
        result = _encrypt_table([action_xml, *then], input_csv, output, blocksize, client, program, delimiter, given,
                                threads, workers, timeout, send_package, wait_for_workers)
    except PeloriumError as e:
        _print(messages, e.messages)
        raise
    _print(messages, result.messages)
    return result


def _encrypt_table(action_xmls, input_csv, output, blocksize, client, program, delimiter, run_options_given,
                   threads, workers, timeout, ship, wait_for_workers):
    local = find_program(program)
    options = run_options(local)
    needed = _NEEDED + (("--then",) if len(action_xmls) > 1 else ()) + tuple(
        o for o in run_options_given if o == "--strict")
    missing = [o for o in needed if o not in options]
    if missing:
        raise PeloriumError(f"pelorium-dask: {local} run does not know {', '.join(missing)}: a newer pelorium is needed\n", 2)
    input_name = os.fspath(input_csv)
    try:
        source = os.path.abspath(local_path(input_name))
    except ValueError as e:
        raise PeloriumError(f"pelorium-dask: {e}\n", 2) from None
    actions = [os.path.abspath(os.fspath(a)) for a in action_xmls]
    for given, action in zip(action_xmls, actions):
        if not os.path.isfile(action):
            raise PeloriumError(f"pelorium-dask: {os.fspath(given)}: not found\n", 2)
    # A pelorium that does not know an action's cipher would run it with
    # DES: refused here and on every worker before its first part.
    ciphers = tuple((action_cipher(action), os.fspath(given)) for given, action in zip(action_xmls, actions))
    for cipher, given in ciphers:
        refused = cipher_refusal(local, cipher, given, "this host")
        if refused:
            raise PeloriumError(refused, 2)
    # The parts name the actions by their paths on every host; the job by
    # the names it was given.
    labels = dict(zip(flow_labels(actions), flow_labels([os.fspath(a) for a in action_xmls]))) if len(actions) > 1 \
        else None
    target = Output(output, [source, *actions])
    try:
        input_size = os.path.getsize(source)
    except OSError:
        input_size = 0  # split names the fault
    # Split names the table as given, as a run's messages would.
    split_name = source if "://" in input_name else input_name
    _refuse_compressed(source, split_name)

    at_once, slots, threads = _shape(client, workers, threads, wait_for_workers)
    part_size = _part_size(blocksize, input_size, at_once)
    # The header's end comes first: a table that cannot be cut needs no cluster.
    found = cuts(local, split_name, part_size, delimiter)
    header_cut = next(found)
    own_cluster = None
    folder = None
    futures = []
    stop = None
    writer = None
    try:
        from distributed import Variable

        if client is None:
            own_cluster, client = local_cluster(at_once)
        elif ship:
            send_package(client)
        folder = target.parts_folder()
        stop = Variable(f"pelorium-dask-stop-{uuid.uuid4().hex}", client=client)
        stop.set(1 << 62)
        arguments = _PartArguments(options, actions, read_range(source, 0, header_cut.offset), header_cut, delimiter,
                                   run_options_given, threads)
        per_host = slots if threads is None and "--threads" in options else None
        task = PartTask(index=-1, source=source, start=0, end=0, argv=(), output="", stop=stop.name,
                        program=os.fspath(program) if program else None, beside=os.path.abspath(local),
                        slots=per_host, ciphers=ciphers)
        if own_cluster is None:
            _check_workers(client, task)
        # The parts' count is at most one per part size, and one more.
        width = max(5, len(str(input_size // part_size + 2)))
        names, later = [], []
        # Each part goes to the cluster as soon as split has found its end.
        for part in parts(header_cut, _kept(found, later)):
            names.append(os.path.join(folder, f"part-{part.index:0{width}d}.csv"))
            futures.append(_submit(client, arguments, task, part, names[-1]))
        writer = target.writer(names, folder)
        results, failed = _collect(client, futures, writer, stop, timeout)
        last = len(futures) - 1 if failed is None else failed
        status = 0 if failed is None else results[failed].status
        text = merge([results[i].messages for i in range(last + 1)], status, input_name, target.name, labels)
        if failed is not None:
            raise PeloriumError(text, status)
        writer.finish()
        writer = None
        if target.folder:
            folder = None
        return JobResult(output=target.name, parts=len(futures), rows=later[-1].rows, messages=text)
    finally:
        with shielded():
            found.close()
            if writer is not None:
                writer.abort()
            _finish(client, futures, stop)
            if folder is not None:
                remove_folder(folder)
            if own_cluster is not None:
                client.close()
                own_cluster.close()


def _refuse_compressed(path, name):
    """A compressed table has no record ends to cut at: what to do instead."""
    try:
        with open(path, "rb") as f:
            start = f.read(4)
    except OSError:
        return  # split names the fault
    for magic, kind in _COMPRESSED:
        if start.startswith(magic):
            raise PeloriumError(
                f"pelorium-dask: {name}: the table is {kind}-compressed and cannot be cut into parts: decompress "
                f"it where every worker sees it ({kind} -dc {name} > TABLE.csv) and give that file to "
                f"pelorium-dask, or run it on one host with `pelorium run`, which reads it as it is\n", 2)


def _check_workers(client, task):
    """Every worker's pelorium knows the actions' ciphers, or the job ends
    before its first part with the first refusal (its host named). A worker
    lost meanwhile says nothing: the one that replaces it checks before its
    first part (run_part)."""
    said = client.run(check_worker, task.program, task.beside, task.ciphers, on_error="return")
    for address in sorted(said):
        if isinstance(said[address], str):
            raise PeloriumError(said[address], 2)


def _shape(client, workers, threads, wait_for_workers):
    """(parts at once, parts at once by host or None, threads of a part or
    None: each part's share of its host's cores)."""
    if client is None:
        at_once = workers or local_parts_at_once(cpus())
        return at_once, None, threads or max(1, cpus() // at_once)
    slots = slots_by_host(client, wait_for_workers)
    return sum(slots.values()), slots, threads


def _submit(client, arguments, task, part, name):
    """The part's task on the cluster, its file name (task: what all parts share)."""
    argv, prefix = arguments.of(part)
    task = dataclasses.replace(task, index=part.index, start=part.start, end=part.end, argv=argv, output=name,
                               prefix=prefix)
    # Earlier parts first, so that a failure is known as early as its row.
    return client.submit(run_part, task, key=f"pelorium-part-{uuid.uuid4().hex}-{part.index}",
                         priority=-part.index, pure=False)


def _kept(found, later):
    for cut in found:
        later.append(cut)
        yield cut


def _collect(client, futures, writer, stop, timeout):
    """Waits for the parts; returns their results by index and the first
    part in row order that failed (None when none did). A failure stops the
    parts after it; the writer gets each part as it is done. Raises
    PeloriumError when the scheduler is lost."""
    from distributed import wait

    index_of = {f.key: i for i, f in enumerate(futures)}
    results = {}
    failed = None
    deadline = None if timeout is None else time.monotonic() + timeout
    remaining = set(futures)
    while remaining:
        left = _LOOK if deadline is None else min(_LOOK, deadline - time.monotonic())
        if left <= 0:
            raise PeloriumError(f"pelorium-dask: the parts did not end within {timeout:g} s\n", 2)
        error = lost(client)
        if error is not None:
            raise error
        try:
            done, remaining = wait(remaining, timeout=left, return_when="FIRST_COMPLETED")
        except TimeoutError:
            continue
        except Exception:  # CancelledError: with the scheduler gone, its futures are
            error = lost(client)
            if error is not None:
                raise error from None
            raise
        error = lost(client)
        if error is not None:  # its futures were cancelled
            raise error
        for future in done:
            index = index_of[future.key]
            try:
                result = future.result()
            except Exception as e:  # the task could not run (a worker lost, a module missing)
                result = PartResult(index, 2, failure_text(index, e))
            results[index] = result
            if result.status == 0:
                writer.part_done(index)
            elif result.status is not None and (failed is None or index < failed):
                failed = index
                stop.set(index)
    if failed is None:
        stopped = [i for i in range(len(futures)) if results[i].status is None]
        if stopped:
            failed = stopped[0]
            results[failed] = PartResult(failed, 2, f"pelorium-dask: part {failed} was stopped\n")
    return results, failed


def _finish(client, futures, stop):
    """Stops what still runs and waits for it (for a while), so that no part
    is written after the parts' folder is gone. Without a scheduler there is
    nobody to ask: the parts stop themselves when they find it gone."""
    from distributed import wait

    if client is None or lost(client) is not None:
        return
    try:
        if any(not f.done() for f in futures):
            stop.set(-1)
            wait(futures, timeout=_STOP_WAIT)
    except Exception:
        pass
    try:
        if futures:
            client.cancel(futures)
        if stop is not None:
            stop.delete()
    except Exception:
        pass
