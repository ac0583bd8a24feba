#!/usr/bin/python3
"""What a cluster lives with, on this machine: a part run twice, workers
killed in the middle of a part (a LocalCluster of 2 worker processes whose
nannies restart them), the command stopped by a signal, and its mistakes of
use. The pelorium program is a stand-in here that waits, or kills its
worker, before it becomes the built pelorium.

Environment: PELORIUM, the built program; PELORIUM_DASK, the build tree's
pelorium-dask command; PYTHONPATH holds integrations/dask."""
import io
import itertools
import logging
import os
import signal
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
from pelorium_dask.cli import parser
from pelorium_dask.part import PartTask, run_part
from processes import bound, running, unbound, wait_for
from tables import DEMO_KEY, action, mixed_rows, table

PROGRAM = os.environ["PELORIUM"]
COMMAND = os.environ["PELORIUM_DASK"]
WORKERS = 2
JOB_SECONDS = 120
# The whole module is bounded: the cluster's clean-up runs when it is over.
MODULE_SECONDS = 600

cluster = client = None


def setUpModule():
    global cluster, client
    bound(MODULE_SECONDS)
    cluster = LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address="127.0.0.1:0", security=True, silence_logs=logging.CRITICAL,
                           timeout=60)
    # One rerun of a part whose worker died; the second death is its end.
    cluster.scheduler.allowed_failures = 1
    client = Client(cluster, timeout=60)
    client.wait_for_workers(WORKERS, timeout=60)


def tearDownModule():
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()
    unbound()


# The stand-ins for pelorium: each does its part before it becomes pelorium
# for a part's `run` (not for `run --help` or `run --key-checks`, nor for
# split).
WAIT = "    time.sleep(120)\n"
KILL_WORKER = "    os.kill(os.getppid(), signal.SIGKILL)\n    time.sleep(120)\n"
KILL_WORKER_ONCE = """    try:
        os.close(os.open(MARK, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    except FileExistsError:
        pass
    else:
        os.kill(os.getppid(), signal.SIGKILL)
        time.sleep(120)
"""
RECORD = """    with open(MARK, "a") as record:
        record.write(" ".join(sys.argv[1:]) + "\\n")
"""
# The first part to end replaces the key file with another key, as someone
# may while a job runs.
REPLACE_KEY_AFTER = """    import subprocess
    done = subprocess.run([REAL] + sys.argv[1:])
    try:
        os.close(os.open(MARK, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    except FileExistsError:
        pass
    else:
        key = os.path.join(os.path.dirname(MARK), "demo.pelorium_key")
        with open(key + ".new", "wb") as f:
            f.write(bytes.fromhex("0123456789ABCDEF"))
        os.replace(key + ".new", key)
    sys.exit(done.returncode)
"""


def on_cores(cores):
    """Every thread of this process on cores (a part's run takes its
    affinity from the thread that starts it)."""
    for thread in os.listdir("/proc/self/task"):
        os.sched_setaffinity(int(thread), cores)


def processes_running(path):
    """The processes whose command line holds path."""
    return sorted(running(path))


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.write("demo.pelorium_key", DEMO_KEY)
        self.write("enc.xml", action(True, ["name", "note"], "extractPrefix='1' extractLength='1'").encode())
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(300)))
        self.inputs = sorted(os.listdir(self.dir))
        self.expected = subprocess.run([PROGRAM, "run", "enc.xml", "in.csv"], cwd=self.dir, capture_output=True,
                                       check=True, timeout=JOB_SECONDS).stdout

    def tearDown(self):
        for pid in processes_running(self.dir):
            os.kill(pid, signal.SIGKILL)
        self.folder.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def stand_in(self, body):
        """A pelorium that runs body first; its mark file is "mark"."""
        name = self.path("pelorium-stand-in")
        with open(name, "w") as f:
            f.write(f"#!{sys.executable}\nimport os, signal, sys, time\nREAL = {PROGRAM!r}\n"
                    f"MARK = {self.path('mark')!r}\n"
                    f"if sys.argv[1:2] == ['run'] and not {{'--help', '--key-checks'}} & set(sys.argv):\n{body}"
                    "os.execv(REAL, [REAL] + sys.argv[1:])\n")
        os.chmod(name, 0o755)
        return name

    def assert_nothing_left(self, *kept):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(self.inputs + list(kept)))


class RunTwice(Folder):
    def test_a_part_run_again_replaces_the_first_runs_file(self):
        # A worker lost after its part ended: Dask runs it once more.
        size = len(self.read("in.csv"))
        os.mkdir(self.path("parts"))
        task = PartTask(index=0, source=self.path("in.csv"), start=0, end=size,
                        argv=("run", self.path("enc.xml"), "-"), output=self.path("parts/part-00000.csv"),
                        program=PROGRAM)
        # What an attempt killed in its middle left.
        self.write("parts/part-00000.csv.0123456789abcdef.attempt", b"half")
        for _ in range(2):
            result = run_part(task)
            self.assertEqual((result.status, result.messages), (0, ""))
            self.assertEqual(self.read("parts/part-00000.csv"), self.expected)
        self.assertEqual(sorted(os.listdir(self.path("parts"))),
                         ["part-00000.csv", "part-00000.csv.0123456789abcdef.attempt"])


class Jobs(Folder):
    """Jobs of the library call in the test's folder, on the module's
    cluster unless options say otherwise."""

    def job(self, program, output, blocksize=2000, **options):
        messages = io.StringIO()
        options.setdefault("client", client)
        try:
            result = encrypt_table("enc.xml", "in.csv", output, blocksize=blocksize, program=program,
                                   messages=messages, timeout=JOB_SECONDS, **options)
        except PeloriumError as e:
            return e.status, messages.getvalue(), None
        return 0, messages.getvalue(), result

    def setUp(self):
        super().setUp()
        self.old = os.getcwd()
        os.chdir(self.dir)

    def tearDown(self):
        os.chdir(self.old)
        super().tearDown()


class LostWorkers(Jobs):
    def tearDown(self):
        client.wait_for_workers(WORKERS, timeout=60)  # the nannies' restarts
        super().tearDown()

    def test_a_part_whose_worker_is_killed_runs_again(self):
        for output in ("out.csv", "parts/"):
            with self.subTest(output=output):
                program = self.stand_in(KILL_WORKER_ONCE)
                status, messages, result = self.job(program, output)
                self.assertEqual((status, messages), (0, ""))
                self.assertGreater(result.parts, WORKERS)
                self.assertTrue(os.path.exists("mark"), "no worker was killed")
                if output == "parts/":
                    names = sorted(os.listdir("parts"))
                    self.assertEqual(names, [f"part-{i:05d}.csv" for i in range(result.parts)])
                    self.assertEqual(b"".join(self.read(f"parts/{n}") for n in names), self.expected)
                else:
                    self.assertEqual(self.read("out.csv"), self.expected)
                # The killed attempt's child went with its worker.
                self.assertEqual(processes_running(program), [])
                kept = ["out.csv"] if output == "out.csv" else ["parts"]
                self.assert_nothing_left("mark", "pelorium-stand-in", *kept)
                os.unlink("mark")
                subprocess.run(["rm", "-rf", *kept], check=True)
                client.wait_for_workers(WORKERS, timeout=60)

    def test_a_part_whose_workers_keep_dying_fails_naming_the_host(self):
        program = self.stand_in(KILL_WORKER)
        self.write("out.csv", b"old\n")
        status, messages, _ = self.job(program, "out.csv")
        self.assertEqual(status, 2)
        self.assertRegex(messages, r"\Apelorium-dask: part 0 failed: a worker was lost while running it "
                                   r"\(2 tries\), the last on host 127\.0\.0\.1 \(tls://127\.0\.0\.1:\d+\)\n\Z")
        self.assertEqual(self.read("out.csv"), b"old\n")
        wait_for(lambda: not processes_running(program), 10, "the stand-ins end with their workers")
        self.assert_nothing_left("pelorium-stand-in", "out.csv")

    def test_parts_are_a_few_a_worker_each_on_its_share_of_the_cores(self):
        # 9 MB: more than the smallest part size for each of the 2 workers.
        rows = [[str(i), "name %d" % i, "note\n%d" % i, "x" * 200] for i in range(40000)]
        self.write("in.csv", table(["id", "name", "note", "city"], rows))
        expected = subprocess.run([PROGRAM, "run", "enc.xml", "in.csv"], capture_output=True, check=True).stdout
        status, messages, result = self.job(self.stand_in(RECORD), "out.csv", blocksize="auto")
        self.assertEqual((status, messages), (0, ""))
        self.assertEqual(self.read("out.csv"), expected)
        self.assertGreaterEqual(result.parts, WORKERS)
        runs = self.read("mark").decode().splitlines()
        self.assertEqual(len(runs), result.parts)
        # At least two: one thread would run the row function, row by row.
        share = max(2, len(os.sched_getaffinity(0)) // WORKERS)
        for run in runs:
            self.assertTrue(run.endswith(f" --threads {share}"), run)

    def test_a_part_on_one_core_still_takes_the_batch_path(self):
        # A run on one thread would take the row function, row by row.
        cores = os.sched_getaffinity(0)
        client.run(on_cores, {min(cores)})
        try:
            status, messages, _ = self.job(self.stand_in(RECORD), "out.csv")
        finally:
            client.run(on_cores, cores)
        self.assertEqual((status, messages), (0, ""))
        for run in self.read("mark").decode().splitlines():
            self.assertTrue(run.endswith(" --threads 2"), run)


class OneKey(Jobs):
    """A key file replaced while a job runs: every part runs with the key
    the job began with, or the job fails, its output left as it was."""

    def test_a_part_refuses_a_key_other_than_the_jobs(self):
        self.write("out.csv", b"old\n")
        for road, options in (("own parts", {"client": None, "workers": 1}), ("cluster", {})):
            with self.subTest(road=road):
                self.write("demo.pelorium_key", DEMO_KEY)
                if os.path.exists("mark"):
                    os.unlink("mark")
                program = self.stand_in(REPLACE_KEY_AFTER)
                status, messages, _ = self.job(program, "out.csv", **options)
                self.assertEqual(status, 1)
                self.assertRegex(messages, r"\Apelorium run: the key's check value is [0-9A-F]{6}, the job's other "
                                           r"parts run with [0-9A-F]{6}: the key changed while the job ran\n\Z")
                self.assertEqual(self.read("out.csv"), b"old\n")
                wait_for(lambda: not processes_running(program), 10, "the parts end")
                self.assert_nothing_left("mark", "pelorium-stand-in", "out.csv")

class OwnParts(Jobs):
    """The job's own parts, processes of this one, without a cluster."""

    def test_a_part_killed_fails_the_job_and_leaves_nothing(self):
        self.write("out.csv", b"old\n")
        program = self.stand_in("    os.kill(os.getpid(), signal.SIGKILL)\n")
        status, messages, _ = self.job(program, "out.csv", client=None, workers=2)
        self.assertEqual((status, messages),
                         (2, f"pelorium-dask: part 0: {program} was killed by SIGKILL on {socket.gethostname()}\n"))
        self.assertEqual(self.read("out.csv"), b"old\n")
        self.assert_nothing_left("pelorium-stand-in", "out.csv")

class Command(Folder):
    """pelorium-dask itself: its own parts, processes of the command, and
    the module's cluster reached over TLS."""

    def command(self, *args, timeout=JOB_SECONDS, **options):
        return subprocess.run([COMMAND, *args], cwd=self.dir, capture_output=True, text=True, timeout=timeout,
                              **options)

    def scheduler_options(self):
        security = cluster.security
        for name, pem in (("ca.pem", security.tls_ca_file), ("cert.pem", security.tls_client_cert),
                          ("key.pem", security.tls_client_key)):
            self.write(name, pem.encode())
            os.chmod(self.path(name), 0o600)
        return ["--scheduler", cluster.scheduler_address, "--tls-ca-file", "ca.pem", "--tls-cert", "cert.pem",
                "--tls-key", "key.pem"]

    def test_a_signal_stops_the_parts_and_leaves_nothing(self):
        program = self.stand_in(WAIT)
        roads = (("own parts", ["--workers", "2"]), ("cluster", self.scheduler_options()))
        kept = ["pelorium-stand-in", "ca.pem", "cert.pem", "key.pem"]
        for (road, options), signum in itertools.product(roads, (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
            with self.subTest(road=road, signal=signum.name):
                job = subprocess.Popen([COMMAND, "enc.xml", "in.csv", "-o", "out.csv", "--program", program,
                                        "--blocksize", "2000", *options], cwd=self.dir, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
                try:
                    # The job's command line names the stand-in too.
                    wait_for(lambda: len(set(processes_running(program)) - {job.pid}) >= 2, 60, "parts running")
                    if road == "own parts":
                        self.assert_listens_nowhere(job.pid)
                    job.send_signal(signum)
                    out, err = job.communicate(timeout=JOB_SECONDS)
                finally:
                    job.kill()
                    job.wait()
                self.assertEqual((job.returncode, out, err),
                                 (128 + signum, "", f"pelorium-dask: interrupted by {signum.name}\n"))
                wait_for(lambda: not processes_running(program), 10, "the parts stopped")
                self.assert_nothing_left(*kept)
                client.wait_for_workers(WORKERS, timeout=60)

    def assert_listens_nowhere(self, pid):
        """Without a scheduler the job is processes of its own: no socket of
        it listens (where a cluster inside it started HTTP servers)."""
        listening = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True, check=True).stdout
        self.assertEqual([line for line in listening.splitlines() if f"pid={pid}," in line], [])

    def test_without_a_scheduler_the_job_needs_no_dask(self):
        for name in ("dask", "distributed"):
            os.makedirs(self.path(f"no-dask/{name}"))
            self.write(f"no-dask/{name}/__init__.py", b"raise ImportError('not here')\n")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join([self.path("no-dask"), os.environ["PYTHONPATH"]]))
        done = self.command("enc.xml", "in.csv", "-o", "out.csv", "--program", PROGRAM, "--blocksize", "2000",
                            "--workers", "2", env=env)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(self.read("out.csv"), self.expected)
        done = self.command("enc.xml", "in.csv", "-o", "out.csv", "--scheduler", "tcp://127.0.0.1:9", env=env)
        self.assertEqual((done.returncode, done.stderr),
                         (2, "pelorium-dask: Dask's distributed cannot be imported (not here): python3-distributed is "
                             "needed\n"))

    def test_mistakes_of_use_are_named(self):
        self.write("ca.pem", b"")
        cases = [
            (["--scheduler", "tls://127.0.0.1:9"],
             "pelorium-dask: a tls:// scheduler needs --tls-ca-file, --tls-cert, --tls-key (or "
             "distributed.comm.tls in Dask's configuration)\n"),
            (["--scheduler", "tls://127.0.0.1:9", "--tls-cert", "ca.pem"],
             "pelorium-dask: a tls:// scheduler needs --tls-ca-file, --tls-key (or "
             "distributed.comm.tls in Dask's configuration)\n"),
            (["--scheduler", "tcp://127.0.0.1:9", "--tls-ca-file", "ca.pem"],
             "pelorium-dask: --tls-ca-file: only for a tls:// --scheduler\n"),
            (["--scheduler", "tls://127.0.0.1:9", "--tls-ca-file", "none.pem", "--tls-cert", "ca.pem",
              "--tls-key", "ca.pem"], "pelorium-dask: none.pem: cannot read: No such file or directory\n"),
            (["--workers", "2", "--scheduler", "tcp://127.0.0.1:9"],
             "pelorium-dask: --workers is for the parts on this machine, not with --scheduler\n"),
            (["--blocksize", "many"], "pelorium-dask: blocksize 'many': expected auto or bytes such as 64MB\n"),
        ]
        for options, message in cases:
            with self.subTest(options=options):
                done = self.command("enc.xml", "in.csv", "-o", "out.csv", *options)
                self.assertEqual((done.returncode, done.stderr), (2, message))
                self.assert_nothing_left("ca.pem")

    def test_a_scheduler_that_cannot_be_reached_is_one_line_soon(self):
        with socket.socket() as s:  # a port nobody listens on
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        done = self.command("enc.xml", "in.csv", "-o", "out.csv", "--scheduler", f"tcp://127.0.0.1:{port}",
                            "--connect-timeout", "1", timeout=30)
        self.assertEqual(done.returncode, 2)
        self.assertRegex(done.stderr, rf"\Apelorium-dask: cannot reach the scheduler at tcp://127\.0\.0\.1:{port}: "
                                      r"[^\n]+\n\Z")
        self.assert_nothing_left()

    def test_parts_past_the_timeout_are_stopped(self):
        program = self.stand_in(WAIT)
        done = self.command("enc.xml", "in.csv", "-o", "out.csv", "--program", program, "--timeout", "1")
        self.assertEqual((done.returncode, done.stderr),
                         (2, "pelorium-dask: the parts did not end within 1 s\n"))
        self.assertEqual(processes_running(program), [])
        self.assert_nothing_left("pelorium-stand-in")

    def test_version_and_help_of_every_argument(self):
        done = self.command("--version", env=dict(os.environ, PELORIUM=PROGRAM))
        self.assertEqual(done.returncode, 0)
        lines = done.stdout.splitlines()
        self.assertRegex(lines[0], r"^pelorium-dask \d+\.\d+")
        self.assertTrue(lines[1].startswith("pelorium ") and lines[1].endswith(f"({PROGRAM})"), lines)
        self.assertRegex(lines[2], r"^dask\.distributed \d")
        for argument in parser()._actions:
            self.assertTrue(argument.help, argument.dest)
        self.assertIn("Exit status", self.command("--help").stdout)


if __name__ == "__main__":
    unittest.main()
