"""The messages of the parts, merged into what a single run prints: row
warnings in row order and at most MAX_WARNINGS of them (then the line saying
so once), the messages every part prints before its rows once, and the host's
hint on the key where the first part has it (before the warnings it is
about)."""
import re

from ._contract import (CIPHER_HINT, KEY_HINT, MAX_WARNINGS, ROW_WARNING, RUN_PREFIX, STANDARD_INPUT,
                        STANDARD_OUTPUT, WARNINGS_CAPPED)


def _pattern(text, place=r"-?\d+"):
    """A whole line of text, its places (%1, %2: numbers, or what place
    matches) filled with anything QString::arg may have put there."""
    parts = re.split(r"%\d", text.rstrip("\n"))
    return re.compile(place.join(re.escape(p) for p in parts) + r"\n?\Z")


_ROW_WARNING = _pattern(ROW_WARNING)
_FOLLOW_UP = WARNINGS_CAPPED.rstrip("\n")
# The hint on the key, and the one on the cipher that follows it.
_KEY_HINT = _pattern(KEY_HINT)
_CIPHER_HINT = _pattern(CIPHER_HINT, r".+")


def _is_hint(line):
    return _KEY_HINT.match(line) is not None or _CIPHER_HINT.match(line) is not None
# A part reads standard input and writes standard output; the whole run
# names its files.
_STDIN = f"{RUN_PREFIX}{STANDARD_INPUT}: "
_STDOUT = f"{RUN_PREFIX}{STANDARD_OUTPUT}: "


def _is_row_line(line):
    return _ROW_WARNING.match(line) is not None or line.rstrip("\n") == _FOLLOW_UP


def _preamble(lines):
    """The lines a part prints before any of its own rows (a warning about an
    unset variable): the same in every part."""
    out = []
    for line in lines:
        if _is_row_line(line):
            break
        if not _is_hint(line):
            out.append(line)
    return out


def merge(texts, status, input_name, output_name):
    """texts: the messages of the parts, in order, up to the first one that
    failed (or all); status: the job's exit status. The key hint is the first
    part's: it judges the first rows that hold a value."""
    out = []
    hint = []
    hint_at = 0
    warnings = 0
    first = None
    for index, text in enumerate(texts):
        lines = text.splitlines(keepends=True)
        if lines and not lines[-1].endswith("\n"):
            lines[-1] += "\n"
        if index == 0:
            first = _preamble(lines)
        else:
            same = 0
            while same < len(first) and same < len(lines) and lines[same] == first[same]:
                same += 1
            lines = lines[same:]
        for line in lines:
            if _ROW_WARNING.match(line):
                if warnings < MAX_WARNINGS:
                    out.append(line)
                    warnings += 1
                    if warnings == MAX_WARNINGS:
                        out.append(_FOLLOW_UP + "\n")
            elif line.rstrip("\n") == _FOLLOW_UP:
                pass
            elif _is_hint(line):
                if index == 0:
                    if not hint:
                        hint_at = len(out)
                    hint.append(line)
            elif line.startswith(_STDIN):
                out.append(f"{RUN_PREFIX}{input_name}: " + line[len(_STDIN):])
            elif line.startswith(_STDOUT):
                out.append(f"{RUN_PREFIX}{output_name}: " + line[len(_STDOUT):])
            else:
                out.append(line)
    # A run that could not read its input ends without hints.
    if status in (0, 1):
        out[hint_at:hint_at] = hint
    return "".join(out)
