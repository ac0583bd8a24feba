#!/usr/bin/python3
"""pelorium-dask as a script meets it: --strict as pelorium run's, a worker
whose PELORIUM names no program, a compressed table, a mistyped option, and
the build tree's command finding the build's pelorium.

Environment: PELORIUM, the built program; PELORIUM_DASK, the build tree's
pelorium-dask command; PYTHONPATH holds integrations/dask."""
import gzip
import io
import logging
import os
import socket
import subprocess
import sys
import tempfile
import unittest

try:
    from distributed import Client, LocalCluster
except ImportError:
    print("skipped: Debian's python3-distributed is missing")
    sys.exit(77)

from pelorium_dask import PeloriumError, encrypt_table
from processes import bound, unbound
from tables import DEMO_KEY, INVALID, action, table

PROGRAM = os.environ["PELORIUM"]
COMMAND = os.environ["PELORIUM_DASK"]
JOB_SECONDS = 120


class Script(unittest.TestCase):
    def setUp(self):
        bound(300)
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.write("demo.pelorium_key", DEMO_KEY)
        self.write("enc.xml", action(True, ["name"]).encode())
        self.write("dec.xml", action(False, ["v"]).encode())
        self.write("in.csv", table(["id", "name"], [[str(i), f"name {i}"] for i in range(400)]))
        # Values that decrypt from row 250 on, in a later part, to invalid characters.
        self.write("enc.csv", table(["id", "v"], [[str(i), INVALID if i >= 250 else "XBOp1fsopLY="]
                                                  for i in range(400)]))
        self.inputs = sorted(os.listdir(self.dir))

    def tearDown(self):
        self.folder.cleanup()
        unbound()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def run_in(self, argv, env=None):
        return subprocess.run(argv, cwd=self.dir, capture_output=True, timeout=JOB_SECONDS, env=env)

    def assert_nothing_left(self, *kept):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(self.inputs + list(kept)))

    def test_strict_is_pelorium_runs(self):
        single = self.run_in([PROGRAM, "run", "dec.xml", "enc.csv", "--strict"])
        self.assertEqual(single.returncode, 1)
        self.assertEqual(single.stderr.decode().splitlines()[-1],
                         "pelorium run: --strict: the run stops at row 250, whose value decrypted to invalid "
                         "characters")
        job = self.run_in([COMMAND, "dec.xml", "enc.csv", "-o", "out.csv", "--strict", "--blocksize", "1000"])
        self.assertEqual((job.returncode, job.stderr), (single.returncode, single.stderr))
        self.assert_nothing_left()
        # Without it the same table goes through with its warnings.
        single = self.run_in([PROGRAM, "run", "dec.xml", "enc.csv"])
        job = self.run_in([COMMAND, "dec.xml", "enc.csv", "-o", "-", "--blocksize", "1000"])
        self.assertEqual((job.returncode, job.stdout, job.stderr), (0, single.stdout, single.stderr))

    def test_a_column_to_encrypt_twice_stops_the_job_as_the_run(self):
        self.write("twice.csv", table(["id", "name", "name"], [[str(i), "a", "b"] for i in range(300)]))
        self.inputs.append("twice.csv")
        single = self.run_in([PROGRAM, "run", "enc.xml", "twice.csv"])
        job = self.run_in([COMMAND, "enc.xml", "twice.csv", "-o", "out.csv", "--blocksize", "1000"])
        self.assertEqual((job.returncode, job.stderr), (1, single.stderr))
        self.assertEqual(single.stderr, b"pelorium run: the table has 2 columns named 'name' (columns 2 and 3)\n")
        self.assert_nothing_left()

    def test_a_worker_without_the_program_is_named(self):
        # The client has it; the worker's PELORIUM names nothing there.
        missing = self.path("nowhere/pelorium")
        cluster = LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=None, security=True, silence_logs=logging.CRITICAL, timeout=60,
                               env={"PELORIUM": missing})
        try:
            with Client(cluster, timeout=60) as client:
                messages = io.StringIO()
                with self.assertRaises(PeloriumError) as e:
                    encrypt_table(self.path("enc.xml"), self.path("in.csv"), self.path("out.csv"), client=client,
                                  program=None, messages=messages, timeout=JOB_SECONDS)
        finally:
            cluster.close()
        self.assertEqual(e.exception.status, 2)
        self.assertEqual(messages.getvalue(),
                         f"pelorium-dask: host {socket.gethostname()} has no program {missing} (named by PELORIUM "
                         "there)\n")
        self.assert_nothing_left()

    def test_a_compressed_table_is_refused_saying_what_to_do(self):
        with open(self.path("in.csv"), "rb") as f:
            self.write("in.csv.gz", gzip.compress(f.read()))
        self.inputs.append("in.csv.gz")
        job = self.run_in([COMMAND, "enc.xml", "in.csv.gz", "-o", "out.csv"])
        self.assertEqual(job.returncode, 2)
        self.assertEqual(job.stderr.decode(),
                         "pelorium-dask: in.csv.gz: the table is gzip-compressed and cannot be cut into parts: "
                         "decompress it where every worker sees it (gzip -dc in.csv.gz > TABLE.csv) and give that "
                         "file to pelorium-dask, or run it on one host with `pelorium run`, which reads it as it is\n")
        self.assert_nothing_left()

    def test_a_mistyped_option_gets_the_closest(self):
        for given, said in ((["--strikt"], "unknown option '--strikt' (did you mean '--strict'?)"),
                            # Its value is never shown: it may be a key.
                            (["--threds=SECRET"], "unknown option '--threds' (did you mean '--threads'?)"),
                            (["--frobnicate"], "unknown option '--frobnicate'"),
                            (["extra.csv"], "unexpected argument 'extra.csv'")):
            with self.subTest(given=given):
                job = self.run_in([COMMAND, "enc.xml", "in.csv", "-o", "out.csv", *given])
                self.assertEqual((job.returncode, job.stderr.decode()),
                                 (2, f"pelorium-dask: {said}\nTry 'pelorium-dask --help'.\n"))
                self.assert_nothing_left()

    def test_the_build_trees_command_runs_the_builds_pelorium(self):
        env = {k: v for k, v in os.environ.items() if k not in ("PELORIUM", "PYTHONPATH")}
        env["PATH"] = "/usr/bin:/bin"
        job = self.run_in([COMMAND, "enc.xml", "in.csv", "-o", "out.csv"], env=env)
        self.assertEqual((job.returncode, job.stderr), (0, b""))
        single = self.run_in([PROGRAM, "run", "enc.xml", "in.csv"])
        with open(self.path("out.csv"), "rb") as f:
            self.assertEqual(f.read(), single.stdout)


if __name__ == "__main__":
    unittest.main()
