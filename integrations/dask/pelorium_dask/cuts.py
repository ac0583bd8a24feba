"""Where the input is cut: `pelorium split`, which prints one line per cut,
"OFFSET<TAB>ROWS<TAB>LINES" (the header's end first, the file's size last),
each as soon as it is found."""
import collections
import subprocess
import tempfile

from .errors import PeloriumError

Cut = collections.namedtuple("Cut", "offset rows lines")
Cut.__doc__ = """offset: bytes before the cut; rows: data rows before it; lines:
physical lines ended before it."""


def cuts(program, path, part_size, delimiter=None):
    """The cuts of the table at path into parts of about part_size bytes, as
    `pelorium split` finds them; PeloriumError with its message when it fails,
    after the cuts it printed."""
    argv = [program, "split", path, "--size", str(int(part_size))]
    if delimiter is not None:
        argv += ["--delimiter", delimiter]
    with tempfile.TemporaryFile() as errors:
        try:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors)
        except OSError as e:
            raise PeloriumError(f"pelorium-dask: cannot run {program}: {e.strerror}\n", 2) from None
        count = 0
        try:
            for line in process.stdout:
                offset, rows, lines = (int(f) for f in line.split(b"\t"))
                count += 1
                yield Cut(offset, rows, lines)
        finally:
            process.stdout.close()
            status = process.wait()
        if status != 0:
            errors.seek(0)
            raise PeloriumError(errors.read().decode("utf-8", "surrogateescape"), status if status > 0 else 2)
        if count < 2:
            raise PeloriumError(f"pelorium-dask: {program} split gave {count} lines, not at least 2\n", 2)


Part = collections.namedtuple("Part", "index start end first")
Part.__doc__ = """The bytes [start, end) of the table; first: the cut at start
(None for the first part, which holds the header)."""


def parts(header, later):
    """The parts between the cuts: header is the header's end, later the cuts
    after it, the file's end last. The first part holds the header and at
    least one row: a part without rows would write the input's header alone,
    without the columns the action adds on its first row."""
    start, first, pending, index = 0, None, None, 0
    for cut in later:
        if pending is not None and pending.rows > 0:
            yield Part(index, start, pending.offset, first)
            index += 1
            start, first = pending.offset, pending
        pending = cut
    end = pending.offset if pending is not None else header.offset
    yield Part(index, start, end, first)
