"""encrypt_table: a table cut with `pelorium split`, one part at a time per
slot (a process of the job's own on this machine, or a task on a Dask
cluster), the parts joined in order."""
import collections
import itertools
import math
import os
import sys
import time

from .byteranges import local_path, read_range
from .cluster import DaskParts, cpus, slots_by_host
from .cuts import Part, Split, parts
from .errors import PeloriumError
from .interrupt import shielded
from .local import LocalParts
from .messages import MESSAGE_OPTIONS, flow_labels, merge
from .output import Output, remove_folder
from .part import PartResult, PartTask
from .program import (action_cipher, at_once, cipher_refusal, find_program, key_checks, known_ciphers, raised,
                      run_options, this_host)

# Linux takes at most 128 KiB for one argument; a longer header is given to
# a part on its standard input instead, before the part's rows.
_MAX_HEADER_ARGUMENT = 100_000
_NEEDED = ("--header-line", "--no-header-output", "--first-row")
_BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# A table that starts so is compressed (as pelorium run knows it by them).
_COMPRESSED = ((b"\x1f\x8b", "gzip"), (b"\x28\xb5\x2f\xfd", "zstd"))
# Parts a slot of a Dask cluster gets: two, so that a slow slot's second part
# goes to another and the join copies the first half while the second runs
# (more parts cost a process and a round trip each; the job's own parts run
# on every core of a slot: one each); a part is not smaller than a run's
# start is worth.
_PARTS_A_SLOT = 2
_SMALLEST_PART = 4 << 20
# Seconds: for a first worker of a cluster, and for the parts to stop once
# the job ends without them.
WAIT_FOR_WORKERS = 10
_STOP_WAIT = 30
# Seconds between two looks whether the scheduler is still there.
_LOOK = 0.5


JobResult = collections.namedtuple("JobResult", "output parts rows messages")
JobResult.__doc__ = """What a job did: its output, its parts' count, the table's data
rows, and messages, what it printed (the warnings, as a single run prints
them)."""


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


def _part_size(blocksize, input_size, slots, parts_a_slot):
    """The size of a part: blocksize, or for "auto" (or None) parts_a_slot
    parts a slot of the cluster."""
    if blocksize is None or blocksize == "auto":
        return max(_SMALLEST_PART, math.ceil(input_size / (parts_a_slot * max(1, slots))))
    if isinstance(blocksize, str) and blocksize.isascii() and blocksize.isdigit():
        size = int(blocksize)  # without Dask's import, which a job without a cluster does not need
    elif isinstance(blocksize, str):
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

    def __init__(self, options, actions, delimiter, run_options_given, threads, checks):
        self.actions = ["run", actions[0]]
        for action in actions[1:]:
            self.actions += ["--then", action]
        for value in checks or ():
            self.actions += ["--expect-key-check", value]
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

    def header_is(self, header, header_cut):
        """The table's header, which the parts after the first are given."""
        self.header = header
        self.header_lines = header_cut.lines
        self.record = _header_record(header)
        self.as_argument = len(self.record) <= _MAX_HEADER_ARGUMENT and b"\0" not in self.record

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
    cluster (a worker thread) two parts; each part is a task on the
    client's cluster that pipes its bytes through `pelorium run`. When
    client is None the parts are `pelorium run` processes of this one, on
    this machine: one at a time on every core by default (the whole table
    with "auto"), and a part that comes when those before it are in writes
    into its place in the output. The parts are joined in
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
    share of the host's cores). workers: the parts at once without a client
    (default 1). timeout: seconds to wait for the parts once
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


# What a job knows before its first part. local: this host's pelorium;
# options: the long options its run knows; input_name: the table as given,
# for messages; source: its path, as every worker sees it; actions: the
# action files' absolute paths, in order; ciphers: (cipher, file as given)
# of each action; labels: of a flow, the parts' label of each action and
# the job's, else None; target: the Output; split_name: the table as split
# names it; checks: the check values of the actions' keys on this host, or
# None.
_Job = collections.namedtuple("_Job", "local options input_name source actions ciphers labels target input_size "
                                      "split_name checks")


def _prepare(action_xmls, input_csv, output, program, run_options_given, here):
    """The checks before any part: the program, the table, the actions and
    their ciphers, the output; with here (the parts run on this host), the
    check values of the actions' keys. What the program says is asked at
    once."""
    local = find_program(program)
    input_name = os.fspath(input_csv)
    try:
        source = os.path.abspath(local_path(input_name))
    except ValueError as e:
        raise PeloriumError(f"pelorium-dask: {e}\n", 2) from None
    actions = [os.path.abspath(os.fspath(a)) for a in action_xmls]
    for given, action in zip(action_xmls, actions):
        if not os.path.isfile(action):
            raise PeloriumError(f"pelorium-dask: {os.fspath(given)}: not found\n", 2)
    options, ciphers_known, checks = at_once(lambda: run_options(local), lambda: known_ciphers(local),
                                             lambda: key_checks(local, actions, this_host()) if here else None)
    needed = _NEEDED + (("--then",) if len(action_xmls) > 1 else ()) + tuple(
        o for o in run_options_given if o == "--strict")
    missing = [o for o in needed if o not in raised(options)]
    if missing:
        raise PeloriumError(f"pelorium-dask: {local} run does not know {', '.join(missing)}: a newer pelorium is needed\n", 2)
    # A pelorium that does not know an action's cipher would run it with
    # DES: refused here and on every worker before its first part.
    raised(ciphers_known)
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
    return _Job(local, raised(options), input_name, source, actions, ciphers, labels, target, input_size, split_name,
                raised(checks))


def _encrypt_table(action_xmls, input_csv, output, blocksize, client, program, delimiter, run_options_given,
                   threads, workers, timeout, ship, wait_for_workers):
    job = _prepare(action_xmls, input_csv, output, program, run_options_given, client is None)
    parts_at_once, slots, threads = _shape(client, workers, threads, wait_for_workers)
    part_size = _part_size(blocksize, job.input_size, parts_at_once, 1 if client is None else _PARTS_A_SLOT)
    split = Split(job.local, job.split_name, part_size, delimiter)
    runner = folder = writer = None
    try:
        found = iter(split)
        if part_size < job.input_size:
            # The header's end comes first: a table that cannot be cut needs no cluster.
            found = itertools.chain([next(found)], found)
        folder = job.target.parts_folder()
        names = []
        writer = job.target.writer(names, folder)
        runner = (LocalParts(parts_at_once, writer.claim, writer.part_done) if client is None
                  else DaskParts(client, ship))
        task = PartTask(index=-1, source=job.source, start=0, end=0, argv=(), output="", stop=runner.stop.name,
                        program=os.fspath(program) if program else None, beside=os.path.abspath(job.local),
                        slots=slots if threads is None and "--threads" in job.options else None, ciphers=job.ciphers)
        # One key for every part: what the job's first look at it found.
        checks = job.checks if client is None else runner.check(task, job.actions)
        arguments = _PartArguments(job.options, job.actions, delimiter, run_options_given, threads, checks)
        later = []
        _submit_parts(runner, arguments, task, _kept(found, later), job, part_size, folder, names)
        writer.all(len(names))
        results, failed = _collect(runner, len(names), writer, timeout)
        last = len(names) - 1 if failed is None else failed
        status = 0 if failed is None else results[failed].status
        text = merge([results[i].messages for i in range(last + 1)], status, job.input_name, job.target.name,
                     job.labels)
        if failed is not None:
            raise PeloriumError(text, status)
        writer.finish()
        writer = None
        if job.target.folder:
            folder = None
        return JobResult(output=job.target.name, parts=len(names), rows=later[-1].rows, messages=text)
    finally:
        with shielded():
            split.close()
            if writer is not None:
                writer.abort()
            if runner is not None:
                runner.close(_STOP_WAIT)
            if folder is not None:
                remove_folder(folder)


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


def _shape(client, workers, threads, wait_for_workers):
    """(parts at once, parts at once by host or None, threads of a part or
    None: each part's share of its host's cores). Without a cluster, one
    part at a time by default, on every core: a run's own threads cost less
    than parts joined (and at least two, the batch path)."""
    if client is None:
        at_once = workers or 1
        return at_once, None, threads or max(2, cpus() // at_once)
    slots = slots_by_host(client, wait_for_workers)
    return sum(slots.values()), slots, threads


def _task(arguments, task, part, name):
    """The part's task, its file name (task: what all parts share)."""
    argv, prefix = arguments.of(part)
    return task._replace(index=part.index, start=part.start, end=part.end, argv=argv, output=name,
                               prefix=prefix, to_end=part.to_end)


def _submit_parts(runner, arguments, task, found, job, part_size, folder, names):
    """Each part to its slot as soon as split has found its end; a table of
    one part (the whole table) before split has said anything, which then
    only counts its rows."""
    # The parts' count is at most one per part size, and one more.
    width = max(5, len(str(job.input_size // part_size + 2)))

    def submit(part):
        names.append(os.path.join(folder, f"part-{part.index:0{width}d}.csv"))
        runner.submit(_task(arguments, task, part, names[-1]))

    whole = part_size >= job.input_size
    if whole:
        submit(Part(0, 0, job.input_size, None, True))
    header_cut = next(found)
    arguments.header_is(read_range(job.source, 0, header_cut.offset), header_cut)
    for part in parts(header_cut, found, job.input_size, part_size, job.split_name):
        if not whole:
            submit(part)


def _kept(found, later):
    for cut in found:
        later.append(cut)
        yield cut


def _collect(runner, count, writer, timeout):
    """Waits for the parts; returns their results by index and the first
    part in row order that failed (None when none did). A failure stops the
    parts after it; the writer gets each part as it is done. Raises
    PeloriumError when the scheduler is lost."""
    results = {}
    failed = None
    deadline = None if timeout is None else time.monotonic() + timeout
    while len(results) < count:
        left = _LOOK if deadline is None else min(_LOOK, deadline - time.monotonic())
        if left <= 0:
            raise PeloriumError(f"pelorium-dask: the parts did not end within {timeout:g} s\n", 2)
        for result in runner.done(left):
            results[result.index] = result
            if result.status == 0:
                writer.part_done(result.index)
            elif result.status is not None and (failed is None or result.index < failed):
                failed = result.index
                runner.stop.set(failed)
    if failed is None:
        stopped = [i for i in range(count) if results[i].status is None]
        if stopped:
            failed = stopped[0]
            results[failed] = PartResult(failed, 2, f"pelorium-dask: part {failed} was stopped\n")
    return results, failed
