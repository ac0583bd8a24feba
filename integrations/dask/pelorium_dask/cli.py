"""pelorium-dask ACTION.xml [--then ACTION.xml]... IN.csv -o OUT.csv [--scheduler ADDRESS] [OPTION]..."""
import argparse
import os
import subprocess
import sys
import warnings

from . import interrupt
from .errors import PeloriumError
from .job import WAIT_FOR_WORKERS, encrypt_table

_DESCRIPTION = """Runs the action of ACTION.xml over the CSV table IN.csv on a Dask cluster, as
`pelorium run ACTION.xml IN.csv -o OUT.csv` would: the table is cut into parts
at record ends (`pelorium split`), every part runs through `pelorium run` on a
worker, and the parts are joined in order into OUT.csv, which is replaced only
when every part succeeded. OUT ending with '/' is a folder that receives the
parts instead (part-00000.csv holds the header). The action, the table and the
output must have the same paths on every worker (a shared file system).
Messages and exit status are those of a single run. With --then, every part
runs the flow of the actions (pelorium run ACTION.xml --then ACTION.xml ...)."""

_EPILOG = """Without --scheduler the parts are pelorium run processes of this command, on
this machine, without Dask; nothing listens on a network. A tls:// scheduler
takes the certificates of --tls-ca-file, --tls-cert and --tls-key (or of
Dask's configuration, distributed.comm.tls). The workers get this package with the job. Each of
them runs the program --program names, else PELORIUM, else the pelorium
installed beside its own pelorium_dask, else the one at the client's path
(the same prefix on every host), else pelorium on PATH.

Exit status: 0 success (warnings included), 1 the action stopped the run
with an error, 2 a usage error, a file that cannot be read or written, or a
cluster that cannot be reached or was lost; 130, 143, 129 stopped by SIGINT,
SIGTERM, SIGHUP (nothing written, the parts stopped)."""

_TLS = (("tls_ca_file", "--tls-ca-file", "distributed.comm.tls.ca-file"),
        ("tls_cert", "--tls-cert", "distributed.comm.tls.client.cert"),
        ("tls_key", "--tls-key", "distributed.comm.tls.client.key"))


def _positive(kind):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            value = 0
        if not value > 0:
            raise argparse.ArgumentTypeError(f"'{text}': expected a number above 0")
        return value

    return parse


def parser(version=None):
    """The command's arguments (also what its bash completion is made from)."""
    p = argparse.ArgumentParser(prog="pelorium-dask", usage="%(prog)s ACTION.xml [--then ACTION.xml]... IN.csv -o OUT.csv [OPTION]...",
                                description=_DESCRIPTION, epilog=_EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("action", metavar="ACTION.xml", help="the Encrypt action, as pelorium new or edit wrote it")
    p.add_argument("input", metavar="IN.csv", help="the table: a path (or file:// URL) every worker sees")
    p.add_argument("--then", action="append", default=[], metavar="ACTION.xml",
                   help="then the action of ACTION.xml on the table the one before wrote (repeat for more), as "
                        "pelorium run --then")
    p.add_argument("-o", "--output", required=True, metavar="OUT.csv",
                   help="the output table ('-': standard output), or a folder of parts ending with '/'")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="the Dask scheduler, e.g. tls://HOST:8786 (default: the parts on this machine)")
    p.add_argument("--blocksize", default="auto", metavar="BYTES",
                   help="the size of a part, such as 64MB (default auto: two parts for each of the "
                        "cluster's worker threads, one for each part at once without --scheduler)")
    p.add_argument("--workers", type=_positive(int), metavar="N",
                   help="parts at once without --scheduler, each on its share of the cores (default 1)")
    p.add_argument("--threads", type=_positive(int), metavar="N",
                   help="threads of each part's run (default: its worker's share of its host's cores)")
    p.add_argument("-d", "--delimiter", metavar="CHAR", help="the byte between fields (as pelorium run -d)")
    p.add_argument("-t", "--tabs", action="store_true", help="fields are separated by tabs")
    p.add_argument("--type", action="append", default=[], metavar="NAME=TYPE",
                   help="column NAME is string, int or float (as pelorium run --type)")
    p.add_argument("--names", metavar="NAMES.csv", help="more columns to process (as pelorium run --names)")
    p.add_argument("--strict", action="store_true",
                   help="a value that decrypts to invalid characters stops the job (as pelorium run --strict: "
                        "exit status 1, nothing written)")
    p.add_argument("--program", metavar="PATH", help="the pelorium program on every host (default: PELORIUM, "
                                                     "the one installed with this command, or PATH)")
    p.add_argument("--timeout", type=_positive(float), metavar="SECONDS",
                   help="give up when the parts take longer (default: no limit)")
    p.add_argument("--connect-timeout", type=_positive(float), default=float(WAIT_FOR_WORKERS), metavar="SECONDS",
                   help=f"give up when the scheduler cannot be reached, or has no worker, within this "
                        f"time (default {WAIT_FOR_WORKERS})")
    p.add_argument("--tls-ca-file", metavar="FILE", help="the certificate of the cluster's CA (PEM)")
    p.add_argument("--tls-cert", metavar="FILE", help="this client's certificate, signed by that CA (PEM)")
    p.add_argument("--tls-key", metavar="FILE", help="the private key of that certificate (PEM)")
    p.add_argument("--version", action=_Version, version=version,
                   help="show the versions of pelorium-dask, its pelorium and Dask")
    return p


class _Version(argparse.Action):
    """--version, which needs no other argument."""

    def __init__(self, option_strings, dest, version=None, **kwargs):
        super().__init__(option_strings, dest, nargs=0, **kwargs)
        self.version = version

    def __call__(self, p, namespace, values, option_string=None):
        sys.stdout.write(_version_text(self.version))
        p.exit(0)


def _version_text(version):
    from .program import find_program

    lines = [f"pelorium-dask {version or _installed_version()}"]
    try:
        program = find_program()
        done = subprocess.run([program, "--version"], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        first = done.stdout.decode("utf-8", "replace").splitlines()[:1]
        lines.append(f"{first[0] if first else 'pelorium ?'} ({program})")
    except (PeloriumError, OSError, subprocess.SubprocessError):
        lines.append("pelorium: not found (PELORIUM, beside this command, PATH)")
    try:
        import distributed

        lines.append(f"dask.distributed {distributed.__version__}")
    except ImportError:
        lines.append("dask.distributed: not installed (python3-distributed)")
    return "\n".join(lines) + "\n"


def _installed_version():
    try:
        from ._layout import VERSION
    except ImportError:
        return "(not installed)"
    return VERSION


class _CommandError(Exception):
    """A usage error, or what the command meets before the job: status 2."""


def _check(args):
    """What argparse cannot say: options that go together or exclude each other."""
    if args.tabs and args.delimiter is not None:
        raise _CommandError("--delimiter and --tabs exclude each other")
    given = [flag for attr, flag, _ in _TLS if getattr(args, attr)]
    tls = bool(args.scheduler) and args.scheduler.startswith("tls://")
    if given and not tls:
        raise _CommandError(f"{', '.join(given)}: only for a tls:// --scheduler")
    if args.workers is not None and args.scheduler:
        raise _CommandError("--workers is for the parts on this machine, not with --scheduler")
    if tls:
        import dask.config

        missing = [flag for attr, flag, key in _TLS if not getattr(args, attr) and not dask.config.get(key, None)]
        if missing:
            raise _CommandError(f"a tls:// scheduler needs {', '.join(missing)} (or distributed.comm.tls in "
                              "Dask's configuration)")
    for attr, flag, _ in _TLS:
        name = getattr(args, attr)
        if name:
            try:
                open(name, "rb").close()
            except OSError as e:
                raise _CommandError(f"{name}: cannot read: {e.strerror}") from None


def _quiet():
    """The job says what went wrong in one line; Dask's own logs of a lost
    connection (and its tracebacks) would bury it."""
    import logging

    try:
        import distributed  # noqa: F401  (sets its loggers up first)
    except ImportError as e:
        raise _CommandError(f"Dask's distributed cannot be imported ({e}): python3-distributed is needed") from None

    silent = logging.CRITICAL + 1
    for name in ("distributed", "tornado", "asyncio"):
        logger = logging.getLogger(name)
        logger.setLevel(silent)
        for handler in logger.handlers:
            handler.setLevel(silent)
    for name, logger in list(logging.root.manager.loggerDict.items()):
        if isinstance(logger, logging.Logger) and name.startswith(("distributed.", "tornado.", "asyncio.")):
            logger.setLevel(silent)
    warnings.filterwarnings("ignore", module="distributed")


def _connect(args):
    from distributed import Client

    security = None
    if args.scheduler.startswith("tls://"):
        from distributed.security import Security

        security = Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert,
                            tls_client_key=args.tls_key, require_encryption=True)
    try:
        return Client(args.scheduler, security=security, timeout=args.connect_timeout)
    except (OSError, TimeoutError, ValueError) as e:
        text = str(e).strip().replace("\n", " ") or type(e).__name__
        raise _CommandError(f"cannot reach the scheduler at {args.scheduler}: {text}") from None


def _unknown(p, extra):
    """The first argument argparse did not take, named as pelorium names it:
    an option without its value (which may be a key), with the closest one."""
    import difflib

    given = extra[0]
    if not given.startswith("-") or given == "-":
        return f"unexpected argument '{given}'"
    name = given.split("=", 1)[0]
    known = [o for o in p._option_string_actions if o.startswith("--")]
    # Without the dashes: "--x" is not close to "--y".
    close = [o for o in known if o.lower() == name.lower()] or [
        "--" + o for o in difflib.get_close_matches(name.lstrip("-"), [k[2:] for k in known], n=1)]
    return f"unknown option '{name}'" + (f" (did you mean '{close[0]}'?)" if close else "")


def main(argv=None, version=None):
    p = parser(version)
    args, extra = p.parse_known_args(argv)
    if extra:
        print(f"pelorium-dask: {_unknown(p, extra)}\nTry 'pelorium-dask --help'.", file=sys.stderr)
        return 2
    interrupt.install()
    run_options = []
    for t in args.type:
        run_options += ["--type", t]
    if args.names:
        run_options += ["--names", os.path.abspath(args.names)]

    client = None
    try:
        try:
            _check(args)
            if args.scheduler:  # Dask only for a cluster: the job's own parts are processes of this one
                _quiet()
                client = _connect(args)
            encrypt_table(args.action, args.input, args.output, blocksize=args.blocksize, client=client,
                          then=args.then, program=args.program, delimiter="tab" if args.tabs else args.delimiter,
                          run_options_given=run_options, strict=args.strict, threads=args.threads, workers=args.workers,
                          timeout=args.timeout, wait_for_workers=args.connect_timeout)
        finally:
            with interrupt.shielded():
                if client is not None:
                    _close(client)
    except _CommandError as e:
        print(f"pelorium-dask: {e}", file=sys.stderr)
        return 2
    except PeloriumError as e:
        return e.status  # its messages are printed
    except (interrupt.Interrupted, KeyboardInterrupt) as e:
        signum = getattr(e, "signum", 2)
        sys.stderr.flush()
        print(f"pelorium-dask: interrupted by {interrupt.Interrupted(signum).name}", file=sys.stderr)
        return 128 + signum
    return 0


def _close(client):
    """Closes the connection; a lost scheduler is not waited for."""
    try:
        client.close(timeout=5)
    except Exception:
        pass
