"""Where the input is cut: `pelorium split`, which prints one line per cut,
"OFFSET<TAB>ROWS<TAB>LINES" (the header's end first, the file's size last),
each as soon as it is found."""
import collections
import itertools
import subprocess
import tempfile

from .errors import PeloriumError

Cut = collections.namedtuple("Cut", "offset rows lines")
Cut.__doc__ = """offset: bytes before the cut; rows: data rows before it; lines:
physical lines ended before it."""


class Split:
    """`pelorium split` of the table at path into parts of about part_size
    bytes, started at once. Iterating gives its cuts as it finds them, then
    PeloriumError with its message when it failed; close() stops it."""

    def __init__(self, program, path, part_size, delimiter=None):
        argv = [program, "split", path, "--size", str(int(part_size))]
        if delimiter is not None:
            argv += ["--delimiter", delimiter]
        self.program = program
        self.errors = tempfile.TemporaryFile()
        try:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                            stderr=self.errors)
        except OSError as e:
            self.errors.close()
            raise PeloriumError(f"pelorium-dask: cannot run {program}: {e.strerror}\n", 2) from None

    def __iter__(self):
        count = 0
        for line in self.process.stdout:
            offset, rows, lines = (int(f) for f in line.split(b"\t"))
            count += 1
            yield Cut(offset, rows, lines)
        status = self.process.wait()
        if status != 0:
            self.errors.seek(0)
            raise PeloriumError(self.errors.read().decode("utf-8", "surrogateescape"), status if status > 0 else 2)
        if count < 2:
            raise PeloriumError(f"pelorium-dask: {self.program} split gave {count} lines, not at least 2\n", 2)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()  # the job needs no more of its cuts
        self.process.stdout.close()
        self.process.wait()
        self.errors.close()


Part = collections.namedtuple("Part", "index start end first to_end", defaults=(False,))
Part.__doc__ = """The bytes [start, end) of the table; first: the cut at start
(None for the first part, which holds the header); to_end: the last part,
known before split has found the table's end (its end is the table's
size)."""


def _next_cut_at_or_after(header, part_size, offset):
    """Where split looks for the cut after one at offset: the first multiple
    of the part size past the header that lies after it."""
    return header + ((offset - header) // part_size + 1) * part_size


def parts(header, later, size=None, part_size=None, name=None):
    """The parts between the cuts: header is the header's end, later the cuts
    after it, the file's end last. The first part holds the header and at
    least one row: a part without rows would write the input's header alone,
    without the columns the action adds on its first row. With the table's
    size and the part size, the last part comes as soon as no cut can come
    before the end, while split still scans the rest; split's end must then
    be that size."""
    start, first, pending, index = 0, None, None, 0
    for cut in itertools.chain([header], later):
        if pending is not None and pending.rows > 0:
            yield Part(index, start, pending.offset, first)
            index += 1
            start, first = pending.offset, pending
        pending = cut
        if size is not None and cut.offset < size and _next_cut_at_or_after(header.offset, part_size, cut.offset) >= size:
            if cut.rows > 0:
                yield Part(index, start, cut.offset, first)
                index += 1
                start, first = cut.offset, cut
            yield Part(index, start, size, first, True)
            _end_at(later, size, name)
            return
    yield Part(index, start, pending.offset, first)


def _end_at(later, size, name):
    """The remaining cuts, whose last, the table's end, must lie at size."""
    end = None
    for end in later:
        pass
    if end is None or end.offset != size:
        raise PeloriumError(f"pelorium-dask: {name}: the table changed while the job read it\n", 2)
