"""Where the input is cut: `pelorium split`, which prints one line per cut,
"OFFSET<TAB>ROWS<TAB>LINES" (the header's end first, the file's size last)."""
import collections
import subprocess

from .errors import PeloriumError

Cut = collections.namedtuple("Cut", "offset rows lines")
Cut.__doc__ = """offset: bytes before the cut; rows: data rows before it; lines:
physical lines ended before it."""


def cut_table(program, path, part_size, delimiter=None):
    """The cuts of the table at path into parts of about part_size bytes."""
    argv = [program, "split", path, "--size", str(int(part_size))]
    if delimiter is not None:
        argv += ["--delimiter", delimiter]
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True)
    except OSError as e:
        raise PeloriumError(f"pelorium-dask: cannot run {program}: {e.strerror}\n", 2) from None
    if done.returncode != 0:
        text = done.stderr.decode("utf-8", "surrogateescape")
        raise PeloriumError(text, done.returncode or 2)
    cuts = []
    for line in done.stdout.decode("ascii").splitlines():
        offset, rows, lines = (int(f) for f in line.split("\t"))
        cuts.append(Cut(offset, rows, lines))
    if len(cuts) < 2:
        raise PeloriumError(f"pelorium-dask: {program} split gave {len(cuts)} lines, not at least 2\n", 2)
    return cuts
