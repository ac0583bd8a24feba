#!/usr/bin/python3
"""The README's recipe for two hosts, run as it stands on hosts in network
namespaces: a (the scheduler and workers, 10.0.0.1), b (workers, 10.0.0.2),
c (the client, 10.0.0.3) on one bridge, two CPUs each, and l (a loopback
alone) for the cluster pelorium-dask makes inside itself. pelorium is
installed into a fresh prefix that Debian's python3 does not read, the share
is a folder of this test (the recipe's /data), the certificates are made by
the recipe's openssl commands. Then: the job, the sockets that really listen,
a worker killed in the middle of a part, SIGTERM of the client, and the
scheduler killed.

    test_dask_netns.py BUILD README.md     (as root; skipped where namespaces cannot be made)

Environment: PELORIUM, the built program (the single run)."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

import netns
from processes import bound, process_table, running, unbound, wait_for
from recipe import ADDRESSES, WORKER_HOSTS, Recipe, cpu_sets
from tables import DEMO_KEY, action, mixed_rows, table

BUILD, README = sys.argv[1:3]
PROGRAM = os.environ["PELORIUM"]
JOB_SECONDS = 120
MODULE_SECONDS = 500  # below CTest's limit: the clean-up runs when it is over
LOOPBACK = ("127.", "[::1]")

state = {}


def setUpModule():
    reason = netns.unavailable()
    if reason is not None:
        print(f"skipped: {reason}")
        sys.exit(77)
    bound(MODULE_SECONDS)
    state["top"] = tempfile.TemporaryDirectory()
    os.mkdir(os.path.join(state["top"].name, "data"))
    try:
        # Two CPUs a worker host: $(nproc) is 2 there.
        state["cluster"] = Recipe(BUILD, README, state["top"].name, cpu_sets(2)).__enter__()
    except BaseException:
        tearDownModule()
        raise
    state["hosts"] = state["cluster"].hosts


def tearDownModule():
    try:
        if "cluster" in state:
            state.pop("cluster").close()
    finally:
        if "top" in state:
            state.pop("top").cleanup()
        unbound()


def running_on(path, hosts):
    """{pid: (parent, command line)} of the processes on hosts whose command line holds path."""
    return running(path, [p for h in hosts for p in state["hosts"].pids(h)])


class TwoHosts(unittest.TestCase):
    """In order: the scheduler's loss ends the cluster of the README."""

    def setUp(self):
        self.data = os.path.join(state["top"].name, "data")
        for name in os.listdir(self.data):
            os.unlink(os.path.join(self.data, name))
        self.write("demo.pelorium_key", DEMO_KEY)
        self.write("enc.xml", action(True, ["name", "note"], "extractPrefix='1' extractLength='1'").encode())
        self.write("dec.xml", action(False, ["name", "note"]).encode())
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(4000), bom=True))
        self.inputs = sorted(os.listdir(self.data))

    def write(self, name, data):
        with open(os.path.join(self.data, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.data, name), "rb") as f:
            return f.read()

    def single_run(self, xml, name):
        return subprocess.run([PROGRAM, "run", xml, name], cwd=self.data, capture_output=True, check=True,
                              timeout=JOB_SECONDS).stdout

    def job_argv(self, *more, **options):
        return state["cluster"].job_argv(self.data, *more, **options)

    def stand_in(self, seconds):
        """A pelorium every host sees that waits before each part's run (not
        before its other runs: --help, --key-checks)."""
        name = os.path.join(self.data, f"pelorium-waits-{seconds}")
        with open(name, "w") as f:
            f.write(f"#!/usr/bin/python3\nimport os, sys, time\nREAL = {PROGRAM!r}\n"
                    f"if sys.argv[1:2] == ['run'] and not {{'--help', '--key-checks'}} & set(sys.argv):\n    time.sleep({seconds})\n"
                    "os.execv(REAL, [REAL] + sys.argv[1:])\n")
        os.chmod(name, 0o755)
        self.inputs = sorted(set(self.inputs) | {os.path.basename(name)})
        return name

    def start_job(self, host, argv):
        return state["cluster"].start(host, argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def parts_running(self, program, count=1, hosts=WORKER_HOSTS, job=None):
        """The stand-ins running on hosts (the job's own command line left out), once count run."""
        def found():
            parts = running_on(program, hosts)
            parts.pop(getattr(job, "pid", None), None)
            return parts if len(parts) >= count else None

        return wait_for(found, 60, "parts running")

    def assert_nothing_left(self, *kept):
        self.assertEqual(sorted(os.listdir(self.data)), sorted(self.inputs + list(kept)))

    def test_1_the_commands_as_written_give_the_single_runs_bytes_both_ways(self):
        done = state["cluster"].run("c", self.job_argv(), timeout=JOB_SECONDS)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        expected = self.single_run("enc.xml", "in.csv")
        self.assertEqual(self.read("out.csv"), expected)
        self.write("single.csv", expected)
        argv = self.job_argv(files={"enc.xml": "dec.xml", "in.csv": "out.csv", "out.csv": "back.csv"})
        done = state["cluster"].run("c", argv, timeout=JOB_SECONDS)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(self.read("back.csv"), self.single_run("dec.xml", "single.csv"))
        self.assert_nothing_left("out.csv", "single.csv", "back.csv")

    def test_2_nothing_listens_beyond_its_host_address_and_loopback(self):
        hosts = state["hosts"]
        for host in WORKER_HOSTS:
            listening = hosts.listening(host)
            # a: the scheduler, its HTTP server, 2 nannies, 2 workers, their HTTP servers.
            self.assertGreaterEqual(len(listening), 6 if host == "a" else 4, listening)
            for address in listening:
                self.assertTrue(address.startswith((ADDRESSES[host] + ":",) + LOOPBACK), f"{host}: {address}")
        self.assertIn("10.0.0.1:8786", hosts.listening("a"))
        self.assertIn("127.0.0.1:8787", hosts.listening("a"))

    def test_3_a_worker_killed_in_a_part_costs_a_rerun(self):
        program = self.stand_in(3)
        job = self.start_job("c", self.job_argv("--program", program, "--blocksize", "60kB"))
        try:
            found = self.parts_running(program)
            pid, (worker, _) = sorted(found.items())[0]
            os.kill(worker, signal.SIGKILL)
            # Its part's child goes with it.
            wait_for(lambda: pid not in running_on(program, WORKER_HOSTS), 10, "the killed worker's child ends")
            out, err = job.communicate(timeout=JOB_SECONDS)
        finally:
            job.kill()
        self.assertEqual((job.returncode, out, err), (0, "", ""))
        self.assertEqual(self.read("out.csv"), self.single_run("enc.xml", "in.csv"))
        self.assert_nothing_left("out.csv")
        state["cluster"].wait_for_workers()  # the nanny's new one

    def test_4_sigterm_of_the_client_stops_its_parts(self):
        program = self.stand_in(60)
        job = self.start_job("c", self.job_argv("--program", program, "--blocksize", "60kB"))
        try:
            self.parts_running(program, 2)
            job.send_signal(signal.SIGTERM)
            out, err = job.communicate(timeout=JOB_SECONDS)
        finally:
            job.kill()
        self.assertEqual((job.returncode, out, err), (143, "", "pelorium-dask: interrupted by SIGTERM\n"))
        self.assertEqual(running_on(program, WORKER_HOSTS), {})
        self.assert_nothing_left()

    def test_5_a_cluster_of_the_command_listens_on_no_network(self):
        program = self.stand_in(60)
        # The recipe's job without a scheduler, on a host with its loopback alone.
        argv = self.job_argv("--program", program, "--blocksize", "60kB", local=True)
        self.assertNotIn("--tls-key", argv)
        job = self.start_job("l", argv)
        try:
            self.parts_running(program, hosts=("l",), job=job)
            listening = state["hosts"].listening("l")
            for address in listening:
                self.assertTrue(address.startswith(LOOPBACK), address)
            job.send_signal(signal.SIGTERM)
            out, err = job.communicate(timeout=JOB_SECONDS)
        finally:
            job.kill()
        self.assertEqual((job.returncode, err), (143, "pelorium-dask: interrupted by SIGTERM\n"))
        self.assertEqual(state["hosts"].pids("l"), [])
        self.assert_nothing_left()

    def test_6_the_scheduler_killed_is_one_line_and_nothing_left(self):
        program = self.stand_in(60)
        job = self.start_job("c", self.job_argv("--program", program, "--blocksize", "60kB"))
        try:
            self.parts_running(program, 2)
            (scheduler,) = [p for p, (_, argv) in process_table(state["hosts"].pids("a")).items()
                            if "scheduler" in argv]
            os.kill(scheduler, signal.SIGKILL)
            out, err = job.communicate(timeout=60)
        finally:
            job.kill()
        self.assertEqual((job.returncode, out), (2, ""), err)
        self.assertRegex(err, r"\Apelorium-dask: lost the scheduler at tls://10\.0\.0\.1:8786: [^\n]+\n\Z")
        self.assert_nothing_left()
        wait_for(lambda: not running_on(program, WORKER_HOSTS), 30, "the parts end")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
