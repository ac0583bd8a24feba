#!/usr/bin/env python3
"""Runs `pelorium run` with AES-SIV actions and checks every value against an
independent AES-SIV: Python's cryptography module (AESSIV over the value's
UTF-8 bytes, associated data none or the column's name, then Base64). Both
directions, on random keys of 32 and 64 bytes, at one thread and at the
default count: pelorium's values must be AESSIV's, and a table AESSIV
encrypted must decrypt with pelorium to its clear text. Checks `pelorium key
check` too (the first 3 bytes of AES-SIV of 16 zero bytes). Exit 77
(skipped) when the module is missing.

    check_siv_against_cryptography.py PELORIUM PLUGIN"""
import base64
import csv
import io
import os
import random
import subprocess
import sys
import tempfile

try:
    from cryptography.hazmat.primitives.ciphers.aead import AESSIV
except ImportError:
    print("skipped: the Python module 'cryptography' is missing (Debian: python3-cryptography)")
    sys.exit(77)

ALPHABETS = [
    "abcdefghijklmnopqrstuvwxyz ,\"'\n",
    "àéîõüçñøåßŁłŽž",
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
    "東京大阪京都日本語漢字",
    "القاهرةدبيعربي",
    "😀🎉👩‍💻🚀",
    "\0",
]
COLUMNS = ["name", "mail"]


def reference(key, text, column):
    ad = [column.encode("utf-8")] if column else None
    return base64.b64encode(AESSIV(key).encrypt(text.encode("utf-8"), ad)).decode("ascii")


def clear_of(key, value, column):
    ad = [column.encode("utf-8")] if column else None
    return AESSIV(key).decrypt(base64.b64decode(value), ad).decode("utf-8")


def random_texts(rnd, n):
    texts = []
    for _ in range(n):
        alphabet = "".join(rnd.sample(ALPHABETS, rnd.randint(1, 3)))
        texts.append("".join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 60))))
    # Around the 16-byte block: CMAC's padded and whole last blocks.
    texts += ["x" * n for n in range(1, 50)] + ["ab\0\0", "\0"]
    return texts


def write_table(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(header)
        w.writerows(rows)


def read_table(data):
    return list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))


class Check:
    def __init__(self, program, plugin, folder):
        self.program, self.plugin, self.folder = program, plugin, folder
        self.bad = self.checked = 0

    def path(self, name):
        return os.path.join(self.folder, name)

    def pelorium(self, *args):
        # The plug-in option goes after the command ("key check": both words).
        at = 2 if args[0] == "key" else 1
        return subprocess.run([self.program, *args[:at], "--plugin", self.plugin, *args[at:]], capture_output=True)

    def action(self, name, encrypt, context):
        args = ["new", self.path(name), "--force", "--key-file", self.path("k"), "--cipher", "aes-siv"]
        args += [a for c in COLUMNS for a in ("--column", c)]
        if not encrypt:
            args.append("--decrypt")
        if context:
            args += ["--siv-context", "column"]
        done = self.pelorium(*args)
        if done.returncode != 0:
            raise SystemExit(f"pelorium new: {done.stderr.decode()}")

    def expect(self, what, got, expected):
        self.checked += 1
        if got != expected:
            self.bad += 1
            if self.bad <= 10:
                print(f"{what}: pelorium {got!r} reference {expected!r}")

    def run_table(self, name, table, threads):
        done = self.pelorium("run", self.path(name), self.path(table), *(["--threads", "1"] if threads == 1 else []))
        if done.returncode != 0:
            raise SystemExit(f"pelorium run {name}: status {done.returncode}: {done.stderr.decode()}")
        return read_table(done.stdout)

    def both_directions(self, key, texts, context, rnd):
        with open(self.path("k"), "wb") as f:
            f.write(key)
        self.action("enc.xml", True, context)
        self.action("dec.xml", False, context)
        rows = [[texts[i], texts[(i * 7 + 3) % len(texts)]] for i in range(len(texts))]
        write_table(self.path("clear.csv"), COLUMNS, rows)
        for threads in (1, 0):
            out = self.run_table("enc.xml", "clear.csv", threads)
            self.expect("header", out[0], COLUMNS)
            for r, row in enumerate(rows):
                for c, column in enumerate(COLUMNS):
                    self.expect(f"row {r} {column} ({len(key)}-byte key, threads {threads or 'default'})",
                                out[1 + r][c], reference(key, row[c], column if context else None))
        # The other way: AESSIV's values, decrypted by pelorium.
        theirs = [[reference(key, row[c], column if context else None) for c, column in enumerate(COLUMNS)]
                  for row in rows]
        write_table(self.path("theirs.csv"), COLUMNS, theirs)
        for threads in (1, 0):
            back = self.run_table("dec.xml", "theirs.csv", threads)
            for r, row in enumerate(rows):
                self.expect(f"decrypted row {r}", back[1 + r], row)
        # And pelorium's own values decrypt under AESSIV.
        out = self.run_table("enc.xml", "clear.csv", 0)
        r = rnd.randrange(len(rows))
        self.expect("AESSIV decrypts pelorium's value", clear_of(key, out[1 + r][0], COLUMNS[0] if context else None),
                    rows[r][0])

    def check_values(self, keys):
        for key in keys:
            with open(self.path("k"), "wb") as f:
                f.write(key)
            # Bytes 16 to 18 of V || C: the cipher text, which both halves of the key make.
            expected = AESSIV(key).encrypt(bytes(16), None)[16:19].hex().upper()
            for args in ([self.path("k")], ["--key-string", base64.b64encode(key).decode("ascii")]):
                done = self.pelorium("key", "check", *args)
                self.expect(f"key check of a {len(key)}-byte key", done.stdout.decode().strip(), expected)


def main():
    program, plugin = sys.argv[1:3]
    rnd = random.Random(5297)
    texts = random_texts(rnd, 200)
    with tempfile.TemporaryDirectory() as folder:
        check = Check(program, plugin, folder)
        for size, context in ((64, False), (64, True), (32, False), (32, True)):
            key = bytes(rnd.randrange(256) for _ in range(size))
            check.both_directions(key, texts, context, rnd)
        check.check_values([bytes(range(64))] + [bytes(rnd.randrange(256) for _ in range(rnd.choice([32, 64])))
                                                 for _ in range(10)])
    print(f"{check.checked - check.bad} of {check.checked} checks match the reference AES-SIV")
    return 1 if check.bad else 0


if __name__ == "__main__":
    sys.exit(main())
