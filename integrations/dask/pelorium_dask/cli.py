"""pelorium-dask ACTION.xml IN.csv -o OUT.csv [--scheduler ADDRESS] [--blocksize 64MB]"""
import argparse
import os
import sys

from .errors import PeloriumError
from .job import encrypt_table

_DESCRIPTION = """Runs the action of ACTION.xml over the CSV table IN.csv on a Dask cluster, as
`pelorium run ACTION.xml IN.csv -o OUT.csv` would: the table is cut into parts
at record ends (`pelorium split`), every part runs through `pelorium run` on a
worker, and the parts are joined in order into OUT.csv, which is replaced only
when every part succeeded. OUT ending with '/' is a folder that receives the
parts instead (part-00000.csv holds the header). The action, the table and the
output must have the same paths on every worker (a shared file system).
Messages and exit status are those of a single run."""

_EPILOG = """Without --scheduler the job runs on a cluster on this machine: one worker
process per core (--workers), on 127.0.0.1 only, its connections encrypted
with credentials made for it. A tls:// scheduler takes the certificates of
--tls-ca-file, --tls-cert and --tls-key (or of Dask's configuration).

Exit status: 0 success (warnings included), 1 the action stopped the run
with an error, 2 a usage error, a file that cannot be read or written, or a
cluster that cannot be reached."""


def _parser():
    p = argparse.ArgumentParser(prog="pelorium-dask", description=_DESCRIPTION, epilog=_EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("action", metavar="ACTION.xml")
    p.add_argument("input", metavar="IN.csv")
    p.add_argument("-o", "--output", required=True, metavar="OUT.csv",
                   help="the output table ('-': standard output), or a folder of parts ending with '/'")
    p.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler, e.g. tcp://HOST:8786 or tls://HOST:8786")
    p.add_argument("--blocksize", default="64MB", metavar="BYTES", help="the size of a part (default 64MB)")
    p.add_argument("--workers", type=int, metavar="N", help="worker processes of the cluster on this machine "
                                                             "(default: one per core)")
    p.add_argument("--threads", type=int, default=1, metavar="N", help="threads of each part's run (default 1)")
    p.add_argument("-d", "--delimiter", metavar="CHAR", help="the byte between fields (as pelorium run -d)")
    p.add_argument("-t", "--tabs", action="store_true", help="fields are separated by tabs")
    p.add_argument("--type", action="append", default=[], metavar="NAME=TYPE",
                   help="column NAME is string, int or float (as pelorium run --type)")
    p.add_argument("--names", metavar="NAMES.csv", help="more columns to process (as pelorium run --names)")
    p.add_argument("--program", metavar="PATH", help="the pelorium program (default: PELORIUM, the one installed "
                                                     "with this command, or PATH)")
    p.add_argument("--timeout", type=float, metavar="SECONDS", help="give up when the job takes longer")
    p.add_argument("--tls-ca-file", metavar="FILE")
    p.add_argument("--tls-cert", metavar="FILE")
    p.add_argument("--tls-key", metavar="FILE")
    return p


def _connect(args):
    from distributed import Client

    security = None
    if args.tls_ca_file or args.tls_cert or args.tls_key:
        from distributed.security import Security

        security = Security(tls_ca_file=args.tls_ca_file, tls_client_cert=args.tls_cert, tls_client_key=args.tls_key,
                            require_encryption=True)
    return Client(args.scheduler, security=security, timeout=60)


def main(argv=None):
    args = _parser().parse_args(argv)
    if args.tabs and args.delimiter is not None:
        print("pelorium-dask: --delimiter and --tabs exclude each other", file=sys.stderr)
        return 2
    if args.threads < 1 or (args.workers is not None and args.workers < 1):
        print("pelorium-dask: --threads and --workers take a number from 1", file=sys.stderr)
        return 2
    run_options = []
    for t in args.type:
        run_options += ["--type", t]
    if args.names:
        run_options += ["--names", os.path.abspath(args.names)]
    client = None
    try:
        if args.scheduler:
            try:
                client = _connect(args)
            except (OSError, TimeoutError, ValueError) as e:
                print(f"pelorium-dask: {args.scheduler}: cannot reach the scheduler: {e}", file=sys.stderr)
                return 2
        encrypt_table(args.action, args.input, args.output, blocksize=args.blocksize, client=client,
                      program=args.program, delimiter="tab" if args.tabs else args.delimiter,
                      run_options_given=run_options, threads=args.threads, workers=args.workers,
                      timeout=args.timeout)
    except PeloriumError as e:
        return e.status  # its messages are printed
    except KeyboardInterrupt:
        return 130
    finally:
        if client is not None:
            client.close()
    return 0
