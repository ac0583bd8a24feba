"""The messages of the parts, merged into what a single run prints: row
warnings in row order and at most MAX_WARNINGS of them (then the line saying
so once), the messages every part prints before its rows once, and the host's
hint on the key where the first part has it (before the warnings it is
about). In a flow of actions each action's lines count on their own, by the
stage their records name.

A part's run writes its messages as records (`pelorium run --messages
jsonl`, one JSON object a line): they are read by kind, stage and file, and
printed as their text."""
import collections
import json
import re

from ._contract import (CIPHER_HINT_KIND, FLOW_LABEL_TWICE, KEY_HINT_KIND, MAX_WARNINGS, ROW_WARNING_KIND, RUN_PREFIX,
                        STANDARD_INPUT, STANDARD_OUTPUT, WARNINGS_CAPPED, WARNINGS_CAPPED_KIND)

# The option that has a part's run write its messages so.
MESSAGE_OPTIONS = ("--messages", "jsonl")

# A message of a part: its kind, the flow's action it is about ("" in a run
# of one), the file it names and its text (with its line end).
Line = collections.namedtuple("Line", "kind stage file text")

_ROW_WARNING = ROW_WARNING_KIND
_FOLLOW_UP = WARNINGS_CAPPED_KIND
# The hint on the key, and the one on the cipher that follows it.
_HINTS = (KEY_HINT_KIND, CIPHER_HINT_KIND)


def _is_row_line(line):
    return line.kind in (_ROW_WARNING, _FOLLOW_UP)


def flow_labels(names):
    """The labels a run of the actions named so puts on their lines, as
    pelorium run makes them: none for one action, the names, and for a name
    given twice its place too."""
    if len(names) < 2:
        return [""] * len(names)
    return [re.sub(r"%([12])", lambda m, n=n, k=k: n if m.group(1) == "1" else str(k + 1), FLOW_LABEL_TWICE)
            if names.count(n) > 1 else n for k, n in enumerate(names)]


def _record(text):
    """The line's record; a line that is none (a message of pelorium-dask's
    own, or of a program without records) is a text of no stage."""
    try:
        o = json.loads(text)
    except ValueError:
        o = None
    if not isinstance(o, dict) or not isinstance(o.get("text"), str):
        return Line("text", "", None, text if text.endswith("\n") else text + "\n")
    return Line(o.get("kind") or "text", o.get("stage") or "", o.get("file"), o["text"] + "\n")


def _unlabelled(line):
    """The text without the stage's label, as a run of one action prints it."""
    if not line.stage:
        return line.text
    host = f"{RUN_PREFIX}{line.stage}: "
    if line.text.startswith(host):
        return RUN_PREFIX + line.text[len(host):]
    own = f"{line.stage}: "
    return line.text[len(own):] if line.text.startswith(own) else line.text


def _labelled(label, text):
    if not label:
        return text
    if text.startswith(RUN_PREFIX):
        return f"{RUN_PREFIX}{label}: {text[len(RUN_PREFIX):]}"
    return f"{label}: {text}"


def _preamble(lines):
    """The lines a part prints before any of its own rows (a warning about an
    unset variable): the same in every part."""
    out = []
    for line in lines:
        if _is_row_line(line):
            break
        if line.kind not in _HINTS:
            out.append(line.text)
    return out


def _same_start(texts, first):
    same = 0
    while same < len(first) and same < len(texts) and texts[same] == first[same]:
        same += 1
    return same


class _Names:
    """A part reads standard input and writes standard output; the whole run
    names its files."""

    def __init__(self, input_name, output_name):
        self.names = {STANDARD_INPUT: input_name, STANDARD_OUTPUT: output_name}

    def __call__(self, file, text):
        name = self.names.get(file)
        return text if name is None else text.replace(f"{file}: ", f"{name}: ", 1)


class _Stream:
    """The lines of one action in the parts, merged into what a single run
    prints of them (the texts of a run of one action)."""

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
            lines = lines[_same_start([line.text for line in lines], self.first):]
        for line in lines:
            if line.kind == _ROW_WARNING:
                if self.warnings < MAX_WARNINGS:
                    self.out.append(line.text)
                    self.warnings += 1
                    if self.warnings == MAX_WARNINGS:
                        self.out.append(WARNINGS_CAPPED)
            elif line.kind == _FOLLOW_UP:
                pass
            elif line.kind in _HINTS:
                if index == 0:
                    if not self.hint:
                        self.hint_at = len(self.out)
                    self.hint.append(line.text)
            else:
                self.out.append(self.named(line.file, line.text))

    def lines(self, status):
        # A run that could not read its input ends without hints.
        if status in (0, 1):
            return self.out[:self.hint_at] + self.hint + self.out[self.hint_at:]
        return self.out


def _records(text):
    """A part's messages: its lines' records, each text without its stage's
    label."""
    out = []
    for raw in text.splitlines():
        line = _record(raw)
        out.append(line._replace(text=_unlabelled(line)))
    return out


def merge(texts, status, input_name, output_name, labels=None):
    """texts: the messages of the parts (their records, one a line), in
    order, up to the first one that failed (or all); status: the job's exit
    status; labels: of a flow, the parts' label of each action (in order) and
    the one the job's lines carry. The key hint is the first part's: it
    judges the first rows that hold a value."""
    named = _Names(input_name, output_name)
    parts = [_records(text) for text in texts]
    if not labels:
        stream = _Stream(named)
        for index, lines in enumerate(parts):
            stream.add(index, lines)
        return "".join(stream.lines(status))
    # A flow prints action by action: the lines before the actions' (the same
    # in every part), each action's, then what ends the run.
    streams = {label: _Stream(named) for label in labels}
    head, tail = None, []
    for index, lines in enumerate(parts):
        lead = 0
        while lead < len(lines) and not lines[lead].stage:
            lead += 1
        before = lines[:lead]
        if head is None:
            head = before
        else:
            tail += before[_same_start([line.text for line in before], [line.text for line in head]):]
        for label, stream in streams.items():
            stream.add(index, [line for line in lines[lead:] if line.stage == label])
        tail += [line for line in lines[lead:] if not line.stage]
    out = [named(line.file, line.text) for line in head or []]
    for label, stream in streams.items():
        out += [_labelled(labels[label], text) for text in stream.lines(status)]
    return "".join(out + [named(line.file, line.text) for line in tail])
