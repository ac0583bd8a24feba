"""SIGINT, SIGTERM and SIGHUP of the command: each ends the job as Ctrl-C
does (parts stopped, nothing left), once; the job's clean-up is not cut
short by them."""
import contextlib
import signal

SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Interrupted(BaseException):
    """Raised in the main thread by the first of SIGNALS (a BaseException,
    as KeyboardInterrupt: no `except Exception` takes it)."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    @property
    def name(self):
        return signal.Signals(self.signum).name

    @property
    def status(self):
        return 128 + self.signum


_state = {"shield": 0, "pending": None, "caught": None}


def _handler(signum, frame):
    if _state["caught"] is not None:
        return  # the job is ending already
    _state["caught"] = signum
    if _state["shield"]:
        _state["pending"] = signum
    else:
        raise Interrupted(signum)


def install():
    for signum in SIGNALS:
        signal.signal(signum, _handler)


def caught():
    """The signal that ended the job, or None."""
    return _state["caught"]


@contextlib.contextmanager
def shielded():
    """A signal that comes inside is raised at its end."""
    _state["shield"] += 1
    try:
        yield
    finally:
        _state["shield"] -= 1
        pending = _state["pending"]
        if not _state["shield"] and pending is not None:
            _state["pending"] = None
            raise Interrupted(pending)
