"""Where the pelorium program is, and which options its run knows."""
import functools
import os
import re
import shutil
import subprocess
import threading
import xml.etree.ElementTree as ElementTree

from .errors import PeloriumError


def _installed_program():
    # Written by the install: the program's path relative to this folder.
    try:
        from ._layout import PROGRAM_FROM_PACKAGE
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), PROGRAM_FROM_PACKAGE))


def this_host():
    """The host's name, as messages give it (socket.gethostname's)."""
    return os.uname().nodename


def find_program(program=None, beside=None):
    """The pelorium program: program when given, else the environment variable
    PELORIUM, else the one installed beside this package (DIR/bin/pelorium),
    else beside, the one the job's client found (the same prefix on every
    host: a package sent with the job has nothing beside it), else
    `pelorium` on PATH."""
    if program:
        return os.fspath(program)
    if os.environ.get("PELORIUM"):
        return os.environ["PELORIUM"]
    for candidate in (_installed_program(), beside):
        if candidate and os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("pelorium")
    if found:
        return found
    raise PeloriumError(
        "pelorium-dask: the pelorium program was not found: set PELORIUM to its path or put it on PATH\n", 2)


@functools.lru_cache(maxsize=None)
def run_options(program):
    """The long options that `pelorium run --help` lists."""
    try:
        done = subprocess.run([program, "run", "--help"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise PeloriumError(f"pelorium-dask: cannot run {program}: {e}\n", 2) from None
    if done.returncode != 0:
        raise PeloriumError(f"pelorium-dask: {program} run --help ended with status {done.returncode}\n", 2)
    return frozenset(re.findall(r"--[a-z][a-z0-9-]*", done.stdout.decode("utf-8", "replace")))


# A version that lists no cipher knows DES alone.
_DEFAULT_CIPHER = "des"


@functools.lru_cache(maxsize=None)
def known_ciphers(program):
    """The ciphers that `pelorium info` says the program's action knows."""
    try:
        done = subprocess.run([program, "info"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise PeloriumError(f"pelorium-dask: cannot run {program}: {e}\n", 2) from None
    if done.returncode != 0:
        raise PeloriumError(f"pelorium-dask: {program} info ended with status {done.returncode}\n", 2)
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        if line.startswith("ciphers:"):
            # "des, aes-siv", or each name with its words in parentheses.
            names = re.sub(r"\([^)]*(\)|$)", "", line[len("ciphers:"):])
            return frozenset(n.strip() for n in names.split(",") if n.strip())
    return frozenset([_DEFAULT_CIPHER])


def action_cipher(action_xml):
    """The cipher the action file's Encrypt element names (the default when
    none); None when the file cannot be read, which the run then says."""
    try:
        root = ElementTree.parse(action_xml).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    element = root if root.tag == "Encrypt" else root.find(".//Encrypt")
    return None if element is None else element.get("cipher", _DEFAULT_CIPHER)


def cipher_refusal(program, cipher, action, host):
    """Why the program must not run the action: it does not know its cipher
    (a version before it would run the action with DES), or None."""
    if cipher is None or cipher in known_ciphers(program):
        return None
    return (f"pelorium-dask: {action}: the pelorium on {host} ({program}) does not know the cipher '{cipher}': "
            "a pelorium that knows it is needed on every worker\n")


def key_checks(program, actions, host):
    """The check values of the keys of the actions (a flow's, in order), as
    the program's run reads them on this host; None when it cannot read
    one (its parts then say why, as the run would). A job holds all its
    parts to them."""
    argv = [program, "run", actions[0]]
    for action in actions[1:]:
        argv += ["--then", action]
    try:
        done = subprocess.run(argv + ["--key-checks"], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise PeloriumError(f"pelorium-dask: cannot run {program} on {host}: {e}\n", 2) from None
    if done.returncode == 2 and b"unknown option '--key-checks'" in done.stderr:
        raise PeloriumError(f"pelorium-dask: the pelorium on {host} ({program}) cannot hold the parts to one key "
                            "(run --key-checks): a newer pelorium is needed on every worker\n", 2)
    values = done.stdout.decode("ascii", "replace").split()
    if done.returncode != 0 or len(values) != len(actions) or "-" in values:
        return None
    return tuple(values)


def at_once(*calls):
    """What calls (functions of no arguments, each waiting on a process of
    its own) return, made at the same time: a value, or the exception one
    raised, for the caller to raise in its order."""
    results = [None] * len(calls)

    def make(k):
        try:
            results[k] = calls[k]()
        except Exception as e:
            results[k] = e

    threads = [threading.Thread(target=make, args=(k,), daemon=True) for k in range(1, len(calls))]
    for thread in threads:
        thread.start()
    make(0)
    for thread in threads:
        thread.join()
    return results


def raised(value):
    """value, or what at_once caught, raised."""
    if isinstance(value, Exception):
        raise value
    return value
