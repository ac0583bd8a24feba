"""The messages of the parts, merged into what a single run prints: row
warnings in row order and at most 50 of them (then the line saying so once),
the messages every part prints before its rows once, and the host's hint on
the key after the rest."""
import re

MAX_WARNINGS = 50
_ROW_WARNING = re.compile(r"Warning: invalid character after decryption on row -?\d+\.\n?\Z")
_FOLLOW_UP = "Warning: additional decryption error won't be reported."
_KEY_HINT = re.compile(r"pelorium run: \d+ of the first \d+ rows with a value gave invalid characters")
# A part reads standard input and writes standard output; the whole run
# names its files.
_STDIN = "pelorium run: standard input: "
_STDOUT = "pelorium run: standard output: "


def _is_row_line(line):
    return _ROW_WARNING.match(line) is not None or line.rstrip("\n") == _FOLLOW_UP


def _preamble(lines):
    """The lines a part prints before any of its own rows (a warning about an
    unset variable): the same in every part."""
    out = []
    for line in lines:
        if _is_row_line(line) or _KEY_HINT.match(line):
            break
        out.append(line)
    return out


def merge(texts, status, input_name, output_name):
    """texts: the messages of the parts, in order, up to the first one that
    failed (or all); status: the job's exit status. The key hint is the first
    part's: it judges the first 50 rows that hold a value."""
    out = []
    hint = []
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
            elif _KEY_HINT.match(line):
                if index == 0:
                    hint.append(line)
            elif line.startswith(_STDIN):
                out.append(f"pelorium run: {input_name}: " + line[len(_STDIN):])
            elif line.startswith(_STDOUT):
                out.append(f"pelorium run: {output_name}: " + line[len(_STDOUT):])
            else:
                out.append(line)
    # A run that could not read its input ends without hints.
    if status in (0, 1):
        out += hint
    return "".join(out)
