#!/usr/bin/python3
"""pelorium_dask on a real Dask cluster: a LocalCluster of 3 worker processes
on 127.0.0.1, started and closed here. Each job's output, messages and exit
status are set against a single `pelorium run` of the same table.

Environment: PELORIUM, the built program; PYTHONPATH holds
integrations/dask."""
import csv
import faulthandler
import io
import json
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

import pelorium_dask
from pelorium_dask import PeloriumError, encrypt_table
from tables import DEMO_KEY, INVALID, NAMES, NOT_BASE64, action, mixed_rows, table

PROGRAM = os.environ["PELORIUM"]
WORKERS = 3
JOB_SECONDS = 120

cluster = client = None


def setUpModule():
    global cluster, client
    # The whole module is bounded; a hung cluster ends the test with a trace.
    faulthandler.dump_traceback_later(600, exit=True)
    cluster = LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True, host="127.0.0.1",
                           dashboard_address=None, security=True, silence_logs=logging.ERROR, timeout=60)
    client = Client(cluster, timeout=60)
    client.wait_for_workers(WORKERS, timeout=60)


def tearDownModule():
    if client is not None:
        client.close()
    if cluster is not None:
        cluster.close()
    faulthandler.cancel_dump_traceback_later()


def _use_program(path):
    """On a worker: the pelorium it finds (PELORIUM)."""
    os.environ["PELORIUM"] = path


class Job(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        self.old_cwd = os.getcwd()
        os.chdir(self.dir)
        self.write("demo.pelorium_key", DEMO_KEY)
        self.write("enc.xml", action(True, ["name", "note"], "extractPrefix='1' extractLength='1'").encode())
        self.write("dec.xml", action(False, ["name", "note"]).encode())

    def tearDown(self):
        os.chdir(self.old_cwd)
        self.folder.cleanup()

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def files(self):
        found = []
        for top, dirs, names in os.walk(self.dir):
            found += [os.path.relpath(os.path.join(top, n), self.dir) for n in dirs + names]
        return sorted(found)

    def single_run(self, xml, table_name, *options):
        """pelorium run's output, standard error and status."""
        done = subprocess.run([PROGRAM, "run", xml, table_name, *options], cwd=self.dir, capture_output=True,
                              timeout=JOB_SECONDS)
        return done.stdout, done.stderr.decode("utf-8"), done.returncode

    def job(self, xml, table_name, output, blocksize, **options):
        """The Dask job; returns (messages, exit status)."""
        messages = io.StringIO()
        options.setdefault("client", client)
        try:
            encrypt_table(xml, table_name, output, blocksize=blocksize, program=PROGRAM,
                          messages=messages, timeout=JOB_SECONDS, **options)
            status = 0
        except PeloriumError as e:
            status = e.status
            self.assertEqual(e.messages, messages.getvalue())
        return messages.getvalue(), status

    def cuts(self, table_name, blocksize):
        done = subprocess.run([PROGRAM, "split", table_name, "--size", str(blocksize)], cwd=self.dir,
                              capture_output=True, check=True)
        return [tuple(int(f) for f in line.split("\t")) for line in done.stdout.decode().splitlines()]

    def part_of_row(self, table_name, blocksize, row):
        return max(i for i, c in enumerate(self.cuts(table_name, blocksize)[:-1]) if c[1] <= row)


class SameBytesAsOneRun(Job):
    def test_encrypt_and_decrypt_give_the_bytes_of_a_single_run(self):
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(400), bom=True))
        blocksize = 1500
        cuts = self.cuts("in.csv", blocksize)
        self.assertGreater(len(cuts), 2 * WORKERS)
        # Cutting at the first line break after a part's size would cut
        # inside a quoted note, as a quote-blind cut would.
        data = self.read("in.csv")
        blind = [data.index(b"\n", cuts[0][0] + k * blocksize) + 1 for k in range(1, len(cuts) - 1)]
        self.assertTrue(set(blind) - {c[0] for c in cuts}, "no part's size falls inside a quoted line break")

        expected, err, status = self.single_run("enc.xml", "in.csv")
        self.assertEqual((err, status), ("", 0))
        messages, status = self.job("enc.xml", "in.csv", "out.csv", blocksize)
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("out.csv"), expected)

        self.write("single.csv", expected)
        decrypted, err, status = self.single_run("dec.xml", "single.csv")
        self.assertEqual((err, status), ("", 0))
        messages, status = self.job("dec.xml", "out.csv", "back.csv", blocksize)
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("back.csv"), decrypted)
        # The decrypted columns are the table's.
        original = list(csv.reader(io.StringIO(data.decode("utf-8-sig"), newline="")))
        back = list(csv.reader(io.StringIO(decrypted.decode("utf-8-sig"), newline="")))
        self.assertEqual([r[:4] for r in back], original)
        self.assertEqual(self.files(), sorted(["demo.pelorium_key", "enc.xml", "dec.xml", "in.csv", "out.csv",
                                               "single.csv", "back.csv"]))

    def test_a_folder_of_parts_joins_into_the_single_run(self):
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(120)))
        expected, _, _ = self.single_run("enc.xml", "in.csv")
        messages, status = self.job("enc.xml", "in.csv", "parts/", 1000)
        self.assertEqual((messages, status), ("", 0))
        parts = sorted(os.listdir("parts"))
        self.assertGreater(len(parts), 3)
        self.assertEqual(parts[0], "part-00000.csv")
        joined = b"".join(self.read(os.path.join("parts", p)) for p in parts)
        self.assertEqual(joined, expected)
        self.assertTrue(self.read("parts/part-00000.csv").startswith(b"id,name,note,city,Prefix_note,"))

    def test_a_byte_order_mark_stays_with_the_header(self):
        # The first column is processed: its name must be the same in every part.
        rows = [[NAMES[i % 8], None if i % 3 else "a\nb", str(i)] for i in range(120)]
        self.write("in.csv", table(["name", "note", "n"], rows, bom=True))
        expected, err, status = self.single_run("enc.xml", "in.csv")
        self.assertEqual((err, status), ("", 0))
        self.assertTrue(expected.startswith(b"\xef\xbb\xbfname,note,n,"))
        messages, status = self.job("enc.xml", "in.csv", "out.csv", 800)
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("out.csv"), expected)

    def test_other_delimiters_and_one_column(self):
        # A table of one column counts its blank lines as rows (missing values);
        # with ';' the comma is text.
        one = b"name\r\n" + b"".join(b"%s\r\n\r\n\n" % n.encode() for n in NAMES * 20)
        semicolon = b"id;name;note\n" + b"".join(b'%d;"%s, or not";"a;\nb"\n' % (i, NAMES[i % 8].encode())
                                                for i in range(150))
        self.write("names.xml", action(True, ["name"], "extractLength='1'").encode())
        for data, options in ((one, {}), (semicolon, {"delimiter": ";"})):
            with self.subTest(options=options):
                self.write("in.csv", data)
                flags = ["--delimiter", options["delimiter"]] if options else []
                expected, err, status = self.single_run("names.xml", "in.csv", *flags)
                self.assertEqual((err, status), ("", 0))
                self.assertGreater(len(self.cuts("in.csv", 500)), 4)
                messages, status = self.job("names.xml", "in.csv", "out.csv", 500, **options)
                self.assertEqual((messages, status), ("", 0))
                self.assertEqual(self.read("out.csv"), expected)

    def test_a_header_too_long_for_an_argument(self):
        # 15000 columns: 133 KB of header, more than Linux takes in one argument.
        header = [f"c{i:05d}" for i in range(15000)]
        header[7], header[9000] = "name", "note"
        rows = []
        for i in range(12):
            row = [None] * len(header)
            row[7], row[9000], row[14999] = NAMES[i % len(NAMES)], f"line\n{i}", str(i)
            rows.append(row)
        self.write("wide.csv", table(header, rows))
        expected, err, status = self.single_run("enc.xml", "wide.csv")
        self.assertEqual((err, status), ("", 0))
        self.assertGreater(len(self.cuts("wide.csv", 40000)), 3)
        messages, status = self.job("enc.xml", "wide.csv", "out.csv", 40000)
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("out.csv"), expected)


class MessagesOfOneRun(Job):
    def decrypt_table(self, count, value_of_row):
        rows = [[str(i), value_of_row(i), None if i % 5 == 2 else "XBOp1fsopLY=", "x"] for i in range(count)]
        self.write("in.csv", table(["id", "name", "note", "city"], rows))

    def assert_no_output(self, *kept):
        self.assertEqual(self.files(), sorted(["demo.pelorium_key", "enc.xml", "dec.xml", "in.csv", *kept]))

    def test_a_bad_value_in_the_third_part_stops_the_job_with_the_runs_message(self):
        blocksize = 600
        self.decrypt_table(200, lambda i: INVALID if i % 3 == 1 else "XBOp1fsopLY=")
        cuts = self.cuts("in.csv", blocksize)
        # A bad value in the last part too: the run meets the first one only.
        bad, later = (cuts[2][1] + cuts[3][1]) // 2, 198
        self.decrypt_table(200, lambda i: NOT_BASE64 if i in (bad, later) else INVALID if i % 3 == 1 else "XBOp1fsopLY=")
        self.assertEqual(self.part_of_row("in.csv", blocksize, bad), 2)
        self.assertGreater(self.part_of_row("in.csv", blocksize, later), 4)
        _, expected, status = self.single_run("dec.xml", "in.csv")
        self.assertEqual(status, 1)
        # The run's last message is the action's error, then the host's lines on it.
        after = expected.split("ERROR: error decoding base64.\n")
        self.assertEqual(len(after), 2, expected)
        self.assertTrue(all(line.startswith("pelorium run: ") for line in after[1].splitlines()), expected)
        # Warnings of the third part come before it, numbered in the whole table.
        self.assertTrue(any(f"on row {r}.\n" in expected for r in range(cuts[2][1], bad)), expected)
        self.write("out.csv", b"old\n")
        messages, status = self.job("dec.xml", "in.csv", "out.csv", blocksize)
        self.assertEqual(status, 1)
        self.assertEqual(messages, expected)
        self.assertEqual(self.read("out.csv"), b"old\n")
        self.assert_no_output("out.csv")

    def test_a_malformed_record_names_the_line_of_the_whole_table(self):
        blocksize = 1200
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(150)))
        cuts = self.cuts("in.csv", blocksize)
        records = [c[0] for c in self.cuts("in.csv", 1)]
        # A record in the middle of the third part, its quote closed too early.
        start = [r for r in records if cuts[2][0] < r < cuts[3][0]][2]
        data = self.read("in.csv")
        self.write("in.csv", data[:start] + b'77,"a"b,,\n' + data[start:])
        self.assertEqual(self.cuts("in.csv", blocksize)[2], cuts[2])
        _, expected, status = self.single_run("enc.xml", "in.csv")
        self.assertEqual(status, 2)
        self.assertRegex(expected, r"^pelorium run: in\.csv: line \d+: malformed quoted field")
        messages, status = self.job("enc.xml", "in.csv", "out.csv", blocksize)
        self.assertEqual((messages, status), (expected, 2))
        self.assert_no_output()

    def test_warnings_past_50_across_parts(self):
        # A warning every other row: the 50th (row 99) is in the second part,
        # and the parts after it warn too.
        blocksize = 2400
        self.decrypt_table(400, lambda i: INVALID if i % 2 else "XBOp1fsopLY=")
        cuts = self.cuts("in.csv", blocksize)
        self.assertGreater(len(cuts), 5)
        self.assertGreaterEqual(cuts[1][1], 50)  # the key hint judges the first part's rows
        self.assertTrue(cuts[1][1] <= 99 < cuts[2][1], cuts)
        _, expected, status = self.single_run("dec.xml", "in.csv")
        self.assertEqual(status, 0)
        self.assertEqual(expected.count("Warning: invalid character"), 50)
        # The key's hint first, then the warnings it is about.
        self.assertTrue(expected.splitlines()[0].startswith("pelorium run: 25 of the first 50 rows"), expected)
        self.assertTrue(expected.splitlines()[51] == "Warning: additional decryption error won't be reported.")
        messages, status = self.job("dec.xml", "in.csv", "out.csv", blocksize)
        self.assertEqual((messages, status), (expected, 0))
        self.assertEqual(self.read("out.csv"), self.single_run("dec.xml", "in.csv")[0])

    def test_what_cannot_start(self):
        self.write("in.csv", b"name\nabc\n")
        self.write("in.csv.gz", bytes.fromhex("1f8b08000000000000034b4c4ae20200"))
        cases = [
            (("enc.xml", "in.csv.gz"), "pelorium-dask: in.csv.gz: the table is gzip-compressed and cannot be cut"),
            (("none.xml", "in.csv"), "pelorium-dask: none.xml: not found\n"),
            (("enc.xml", "none.csv"), "pelorium split: "),
        ]
        for (xml, name), start in cases:
            messages, status = self.job(xml, name, "out.csv", 1000)
            self.assertEqual(status, 2, messages)
            self.assertTrue(messages.startswith(start), messages)
        self.assertEqual(self.job("enc.xml", "in.csv", ".", 1000)[1], 2)
        self.assertEqual(self.job("enc.xml", "in.csv", "in.csv", 1000)[1], 2)
        self.assert_no_output("in.csv.gz")


class MergeOfRecords(unittest.TestCase):
    """The parts' messages are records: what a line is comes of its kind,
    the action it is about of its stage and the file it names of its file,
    not of its words; a line that is no record stays as it is."""

    @staticmethod
    def part(*lines):
        return "".join(line if isinstance(line, str) else json.dumps(dict(
            zip(("kind", "text", "stage", "file"), line + (None,) * (4 - len(line))), level="note", row=None,
            column=None)) + "\n" for line in lines)

    def test_kinds_stages_and_files_decide(self):
        from pelorium_dask._contract import MAX_WARNINGS, WARNINGS_CAPPED
        from pelorium_dask.messages import merge

        warnings = [("invalid-characters", f"p.xml: warned {r}", "p.xml") for r in range(MAX_WARNINGS + 5)]
        first = self.part(("key-hint", "pelorium run: p.xml: the key, judged here", "p.xml"), *warnings[:30],
                          ("warnings-capped", "p.xml: the part's own cap", "p.xml"))
        second = self.part(("key-hint", "pelorium run: p.xml: a later part's judgement", "p.xml"), *warnings[30:],
                           ("failure", "pelorium run: standard input: line 9: bad", None, "standard input"),
                           "pelorium-dask: a line of its own\n")
        merged = merge([first, second], 1, "in.csv", "out.csv", {"p.xml": "a.xml"})
        expected = (["pelorium run: a.xml: the key, judged here"] + [f"a.xml: warned {r}" for r in range(MAX_WARNINGS)]
                    + ["a.xml: " + WARNINGS_CAPPED.rstrip("\n"), "pelorium run: in.csv: line 9: bad",
                       "pelorium-dask: a line of its own"])
        self.assertEqual(merged.splitlines(), expected)


class AesSivLikeOneRun(Job):
    """An AES-SIV action, each value bound to its column: the job's bytes
    are a single run's, and a changed value in a later part stops the job
    with the run's message, naming the row of the whole table."""

    def setUp(self):
        super().setUp()
        self.write("siv.pelorium_key", bytes(range(64)))
        extra = "fileNameKey='siv.pelorium_key' cipher='aes-siv' sivContext='column'"
        self.write("siv-enc.xml", action(True, ["name", "note"], extra + " extractPrefix='1'")
                   .replace("fileNameKey='demo.pelorium_key' ", "").encode())
        self.write("siv-dec.xml", action(False, ["name", "note"], extra)
                   .replace("fileNameKey='demo.pelorium_key' ", "").encode())

    def test_encrypt_decrypt_and_a_changed_value(self):
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(300)))
        blocksize = 2000
        expected, err, status = self.single_run("siv-enc.xml", "in.csv")
        self.assertEqual((err, status), ("", 0))
        messages, status = self.job("siv-enc.xml", "in.csv", "out.csv", blocksize)
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("out.csv"), expected)
        decrypted, err, status = self.single_run("siv-dec.xml", "out.csv")
        self.assertEqual((err, status), ("", 0))
        messages, status = self.job("siv-dec.xml", "out.csv", "back.csv", blocksize)
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("back.csv"), decrypted)

        # One name of the fourth part, changed.
        cuts = self.cuts("out.csv", blocksize)
        self.assertGreater(len(cuts), 5)
        rows = list(csv.reader(io.StringIO(expected.decode("utf-8"), newline="")))
        row = next(r for r in range(cuts[3][1], cuts[4][1]) if rows[1 + r][1])
        name = rows[1 + row][1]
        rows[1 + row][1] = ("B" if name[0] == "A" else "A") + name[1:]
        changed = io.StringIO(newline="")
        csv.writer(changed, lineterminator="\n").writerows(rows)
        self.write("changed.csv", changed.getvalue().encode("utf-8"))
        self.assertEqual(self.part_of_row("changed.csv", blocksize, row), 3)
        _, err, status = self.single_run("siv-dec.xml", "changed.csv")
        self.assertEqual(status, 1)
        self.assertEqual(err, f"ERROR: the value in column 'name' on row {row} does not decrypt: the key is not "
                              "the one it was encrypted with, or the value was changed.\n")
        messages, status = self.job("siv-dec.xml", "changed.csv", "changed-out.csv", blocksize)
        self.assertEqual((messages, status), (err, 1))
        self.assertFalse(os.path.exists("changed-out.csv"))


    def test_a_worker_whose_pelorium_does_not_know_the_cipher_is_refused(self):
        """A pelorium of a version before AES-SIV would run the action with
        DES: the job refuses such a worker before its first part and names
        its host; a DES job runs there as ever."""
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(50)))
        self.write("old-pelorium", f"#!/bin/sh\nif [ \"$1\" = info ]; then echo 'type name: Encrypt'; exit 0; fi\n"
                                   f"exec '{PROGRAM}' \"$@\"\n".encode())
        os.chmod("old-pelorium", 0o755)
        client.run(_use_program, os.path.join(self.dir, "old-pelorium"))
        try:
            messages = io.StringIO()
            with self.assertRaises(PeloriumError) as refused:
                encrypt_table("siv-enc.xml", "in.csv", "out.csv", blocksize=2000, client=client, messages=messages,
                              timeout=JOB_SECONDS)
            self.assertEqual(refused.exception.status, 2)
            self.assertIn(f"the pelorium on {socket.gethostname()} ", refused.exception.messages)
            self.assertIn("does not know the cipher 'aes-siv'", refused.exception.messages)
            self.assertFalse(os.path.exists("out.csv"))
            encrypt_table("enc.xml", "in.csv", "des.csv", blocksize=2000, client=client, messages=None,
                          timeout=JOB_SECONDS)
            self.assertEqual(self.read("des.csv"), self.single_run("enc.xml", "in.csv")[0])
        finally:
            client.run(_use_program, PROGRAM)


class FlowLikeOneRun(Job):
    """A flow of actions on every part: the bytes, the messages (each
    action's own, named as the job was given them) and the status of the
    single run of the flow."""

    def setUp(self):
        super().setUp()
        self.write("dec-city.xml", action(False, ["city"]).encode())

    def encrypted(self, values):
        """The values as the demo key encrypts them."""
        self.write("values.csv", table(["v"], [[v] for v in values]))
        self.write("v.xml", action(True, ["v"]).encode())
        out, _, status = self.single_run("v.xml", "values.csv")
        self.assertEqual(status, 0)
        return [line for line in out.decode().splitlines()[1:]]

    def flow_run(self, actions, table_name):
        return self.single_run(actions[0], *[a for later in actions[1:] for a in ("--then", later)], table_name)

    def test_each_actions_warnings_and_hint_as_in_the_single_run(self):
        # Both actions warn on many rows in every part: each has its cap and
        # its hint.
        rows = [[str(i), INVALID if i % 2 else "XBOp1fsopLY=", "XBOp1fsopLY=", INVALID if i % 3 else "XBOp1fsopLY="]
                for i in range(400)]
        self.write("in.csv", table(["id", "name", "note", "city"], rows))
        blocksize = 3000
        cuts = self.cuts("in.csv", blocksize)
        self.assertGreater(len(cuts), 5)
        self.assertGreaterEqual(cuts[1][1], 50)  # the hints judge the first part's rows
        expected, err, status = self.flow_run(["dec.xml", "dec-city.xml"], "in.csv")
        self.assertEqual(status, 0)
        self.assertEqual(err.count("\ndec.xml: Warning: invalid character"), 50, err)
        self.assertEqual(err.count("\ndec-city.xml: Warning: invalid character"), 50, err)
        self.assertTrue(err.startswith("pelorium run: dec.xml: 25 of the first 50 rows"), err)
        self.assertIn("\npelorium run: dec-city.xml: 33 of the first 50 rows", err)
        messages, status = self.job("dec.xml", "in.csv", "out.csv", blocksize, then=["dec-city.xml"])
        self.assertEqual((messages, status), (err, 0))
        self.assertEqual(self.read("out.csv"), expected)

    def test_a_later_action_that_stops_in_the_third_part(self):
        # The same action twice: the second decrypts what the first did, and
        # one row of the third part holds what it cannot.
        blocksize = 600
        twice, bad = self.encrypted(["XBOp1fsopLY=", NOT_BASE64])
        rows = [[str(i), twice, None, "x"] for i in range(200)]
        self.write("in.csv", table(["id", "name", "note", "city"], rows))
        cuts = self.cuts("in.csv", blocksize)
        row = (cuts[2][1] + cuts[3][1]) // 2
        rows[row][1] = bad
        self.write("in.csv", table(["id", "name", "note", "city"], rows))
        self.assertEqual(self.part_of_row("in.csv", blocksize, row), 2)
        _, err, status = self.flow_run(["dec.xml", "dec.xml"], "in.csv")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith("dec.xml (action 2): ERROR: error decoding base64.\n"), err)
        self.assertIn(f"pelorium run: dec.xml (action 2): in.csv: line {row + 2}: row {row}, column 'name'", err)
        self.write("out.csv", b"old\n")
        messages, status = self.job("dec.xml", "in.csv", "out.csv", blocksize, then=["dec.xml"])
        self.assertEqual((messages, status), (err, 1))
        self.assertEqual(self.read("out.csv"), b"old\n")


class TwoClients(Job):
    def test_a_cluster_inside_this_process_beside_a_newer_client(self):
        # The in-process worker asks its own scheduler whether to stop, not
        # the cluster of the process's default client (made last).
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(120)))
        expected, _, _ = self.single_run("enc.xml", "in.csv")
        own, own_client = pelorium_dask.local_cluster(2)
        try:
            with Client(cluster.scheduler_address, security=cluster.security, timeout=60):
                messages, status = self.job("enc.xml", "in.csv", "out.csv", 1000, client=own_client)
        finally:
            own_client.close()
            own.close()
        self.assertEqual((messages, status), ("", 0))
        self.assertEqual(self.read("out.csv"), expected)


class Command(Job):
    """pelorium-dask against the test's cluster, reached over TLS."""

    def test_exit_status_and_messages_of_a_single_run(self):
        security = cluster.security
        for name, pem in (("ca.pem", security.tls_ca_file), ("cert.pem", security.tls_client_cert),
                          ("key.pem", security.tls_client_key)):
            self.write(name, pem.encode())
            os.chmod(name, 0o600)
        tls = ["--tls-ca-file", "ca.pem", "--tls-cert", "cert.pem", "--tls-key", "key.pem"]
        self.write("in.csv", table(["id", "name", "note", "city"], mixed_rows(60)))
        command = [sys.executable, "-m", "pelorium_dask", "--scheduler", cluster.scheduler_address, *tls,
                   "--blocksize", "1kB", "--program", PROGRAM]
        done = subprocess.run(command + ["enc.xml", "in.csv", "-o", "out.csv"], capture_output=True,
                              timeout=JOB_SECONDS)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(self.read("out.csv"), self.single_run("enc.xml", "in.csv")[0])

        # Decrypting clear names: not Base64.
        _, expected, status = self.single_run("dec.xml", "in.csv")
        done = subprocess.run(command + ["dec.xml", "in.csv", "-o", "dec.csv"], capture_output=True,
                              timeout=JOB_SECONDS)
        self.assertEqual((done.returncode, done.stderr.decode()), (status, expected))
        self.assertEqual(status, 1)
        self.assertFalse(os.path.exists("dec.csv"))


class Cluster(unittest.TestCase):
    def test_listens_on_the_loopback_address_only(self):
        # The scheduler, the workers and the nannies that start them.
        addresses = [cluster.scheduler_address] + list(client.scheduler_info()["workers"])
        addresses += [w.address for w in cluster.workers.values()]
        self.assertEqual(len(addresses), 1 + 2 * WORKERS)
        for address in addresses:
            self.assertTrue(address.startswith("tls://127.0.0.1:"), address)

    def test_the_program_is_found_as_documented(self):
        self.assertEqual(pelorium_dask.find_program("/x/pelorium"), "/x/pelorium")
        self.assertEqual(pelorium_dask.find_program(), PROGRAM)  # PELORIUM


if __name__ == "__main__":
    unittest.main()
