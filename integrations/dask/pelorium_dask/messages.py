"""The messages of the parts, merged into what a single run prints: row
warnings in row order and at most MAX_WARNINGS of them (then the line saying
so once), the messages every part prints before its rows once, and the host's
hint on the key where the first part has it (before the warnings it is
about). In a flow of actions each action's lines count on their own, by the
label that starts them."""
import re

from ._contract import (CIPHER_HINT, FLOW_LABEL_TWICE, KEY_HINT, MAX_WARNINGS, ROW_WARNING, RUN_PREFIX,
                        STANDARD_INPUT, STANDARD_OUTPUT, WARNINGS_CAPPED)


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


def flow_labels(names):
    """The labels a run of the actions named so puts on their lines, as
    pelorium run makes them: none for one action, the names, and for a name
    given twice its place too."""
    if len(names) < 2:
        return [""] * len(names)
    return [re.sub(r"%([12])", lambda m, n=n, k=k: n if m.group(1) == "1" else str(k + 1), FLOW_LABEL_TWICE)
            if names.count(n) > 1 else n for k, n in enumerate(names)]


def _split(line, labels):
    """(label, the line without it); labels longest first."""
    for label in labels:
        host = f"{RUN_PREFIX}{label}: "
        if line.startswith(host):
            return label, RUN_PREFIX + line[len(host):]
        if line.startswith(f"{label}: "):
            return label, line[len(label) + 2:]
    return "", line


def _labelled(label, line):
    if not label:
        return line
    if line.startswith(RUN_PREFIX):
        return f"{RUN_PREFIX}{label}: {line[len(RUN_PREFIX):]}"
    return f"{label}: {line}"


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


def _same_start(lines, first):
    same = 0
    while same < len(first) and same < len(lines) and lines[same] == first[same]:
        same += 1
    return same


class _Names:
    """A part reads standard input and writes standard output; the whole run
    names its files."""

    def __init__(self, input_name, output_name):
        self.input, self.output = input_name, output_name

    def __call__(self, line):
        if line.startswith(_STDIN):
            return f"{RUN_PREFIX}{self.input}: " + line[len(_STDIN):]
        if line.startswith(_STDOUT):
            return f"{RUN_PREFIX}{self.output}: " + line[len(_STDOUT):]
        return line


class _Stream:
    """The lines of one action in the parts, merged into what a single run
    prints of them."""

    def __init__(self, named):
        self.named = named
        self.out = []
        self.hint = []
        self.hint_at = 0
        self.warnings = 0
        self.first = None

    def add(self, index, lines):
        if index == 0:
            self.first = _preamble(lines)
        else:
            lines = lines[_same_start(lines, self.first):]
        for line in lines:
            if _ROW_WARNING.match(line):
                if self.warnings < MAX_WARNINGS:
                    self.out.append(line)
                    self.warnings += 1
                    if self.warnings == MAX_WARNINGS:
                        self.out.append(_FOLLOW_UP + "\n")
            elif line.rstrip("\n") == _FOLLOW_UP:
                pass
            elif _is_hint(line):
                if index == 0:
                    if not self.hint:
                        self.hint_at = len(self.out)
                    self.hint.append(line)
            else:
                self.out.append(self.named(line))

    def lines(self, status):
        # A run that could not read its input ends without hints.
        if status in (0, 1):
            return self.out[:self.hint_at] + self.hint + self.out[self.hint_at:]
        return self.out


def _lines(text):
    lines = text.splitlines(keepends=True)
    if lines and not lines[-1].endswith("\n"):
        lines[-1] += "\n"
    return lines


def merge(texts, status, input_name, output_name, labels=None):
    """texts: the messages of the parts, in order, up to the first one that
    failed (or all); status: the job's exit status; labels: of a flow, the
    parts' label of each action (in order) and the one the job's lines carry.
    The key hint is the first part's: it judges the first rows that hold a
    value."""
    named = _Names(input_name, output_name)
    parts = [_lines(text) for text in texts]
    if not labels:
        stream = _Stream(named)
        for index, lines in enumerate(parts):
            stream.add(index, lines)
        return "".join(stream.lines(status))
    # A flow prints action by action: the lines before the actions' (the same
    # in every part), each action's, then what ends the run.
    order = sorted(labels, key=len, reverse=True)
    streams = {label: _Stream(named) for label in labels}
    head, tail = None, []
    for index, lines in enumerate(parts):
        tagged = [_split(line, order) for line in lines]
        lead = 0
        while lead < len(tagged) and not tagged[lead][0]:
            lead += 1
        before = [line for _, line in tagged[:lead]]
        if head is None:
            head = before
        else:
            tail += before[_same_start(before, head):]
        for label, stream in streams.items():
            stream.add(index, [line for own, line in tagged[lead:] if own == label])
        tail += [line for own, line in tagged[lead:] if not own]
    out = [named(line) for line in head or []]
    for label, stream in streams.items():
        out += [_labelled(labels[label], line) for line in stream.lines(status)]
    return "".join(out + [named(line) for line in tail])
