#!/usr/bin/env python3
"""Encrypts a table with `pelorium run` and checks every value against an
independent DES: Python's cryptography module (DES-ECB over the UTF-8 bytes,
zero padded, then Base64). Checks `pelorium key check` the same way (the
first 3 bytes of DES-ECB of the zero block). Exit 77 (skipped) when the
module is missing."""
import base64
import csv
import io
import os
import random
import subprocess
import sys
import tempfile
import warnings

try:
    try:
        from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
    except ImportError:
        from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
    from cryptography.hazmat.primitives.ciphers import Cipher, modes
except ImportError:
    print("skipped: the Python module 'cryptography' is missing (Debian: python3-cryptography)")
    sys.exit(77)

warnings.filterwarnings("ignore")  # TripleDES is marked as deprecated

ALPHABETS = [
    "abcdefghijklmnopqrstuvwxyz ,\"'\n",
    "àéîõüçñøåßŁłŽž",
    "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
    "αβγδεζηθικλμνξοπρστυφχψω",
    "東京大阪京都日本語漢字",
    "القاهرةدبيعربي",
    "😀🎉👩‍💻🚀",
]


def des_reference(key, text):
    data = text.encode("utf-8")
    data += b"\0" * (-len(data) % 8)
    enc = Cipher(TripleDES(key * 3), modes.ECB()).encryptor()
    return base64.b64encode(enc.update(data) + enc.finalize()).decode("ascii")


def check_value_reference(key):
    enc = Cipher(TripleDES(key[:8] * 3), modes.ECB()).encryptor()
    return (enc.update(bytes(8)) + enc.finalize())[:3].hex().upper()


def check_key_values(program, rnd):
    """The check value of random keys, from a key file and from its text."""
    bad = 0
    keys = [bytes.fromhex("0123456789ABCDEF")]
    keys += [bytes(rnd.randrange(256) for _ in range(rnd.choice([8, 24]))) for _ in range(20)]
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "k.pelorium_key")
        for key in keys:
            with open(path, "wb") as f:
                f.write(key)
            env = dict(os.environ, PELORIUM_KEY=base64.b64encode(key).decode("ascii"))
            expected = check_value_reference(key)
            for args in ([path], ["--key-string", "${PELORIUM_KEY}"]):
                run = subprocess.run([program, "key", "check"] + args, env=env, capture_output=True)
                got = run.stdout.decode("ascii").strip()
                if run.returncode != 0 or got != expected:
                    bad += 1
                    print(f"key check {args[0]}: pelorium {got!r} (status {run.returncode}) reference {expected}")
    print(f"{2 * len(keys) - bad} of {2 * len(keys)} check values match the reference DES")
    return bad


def main():
    program, plugin = sys.argv[1:3]
    rnd = random.Random(4648)
    key = bytes(rnd.randrange(256) for _ in range(8))
    texts = []
    for _ in range(300):
        alphabet = "".join(rnd.sample(ALPHABETS, rnd.randint(1, 3)))
        texts.append("".join(rnd.choice(alphabet) for _ in range(rnd.randint(1, 40))))
    texts += ["x" * n for n in range(1, 25)]

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "k.pelorium_key"), "wb") as f:
            f.write(key)
        with open(os.path.join(folder, "in.csv"), "w", encoding="utf-8", newline="") as f:
            w = csv.writer(f, lineterminator="\n")
            w.writerow(["id", "text"])
            for i, t in enumerate(texts):
                w.writerow([i, t])
        subprocess.run([program, "new", os.path.join(folder, "a.xml"), "--column", "text",
                        "--key-file", os.path.join(folder, "k.pelorium_key"), "--plugin", plugin], check=True)
        run = subprocess.run([program, "run", os.path.join(folder, "a.xml"), os.path.join(folder, "in.csv"),
                              "--plugin", plugin], check=True, capture_output=True)
    rows = list(csv.reader(io.StringIO(run.stdout.decode("utf-8"), newline="")))
    if rows[0] != ["id", "text"] or len(rows) != len(texts) + 1:
        print("unexpected table shape:", rows[0], len(rows))
        return 1
    bad = 0
    for (i, value), clear in zip(rows[1:], texts):
        expected = des_reference(key, clear)
        if value != expected:
            bad += 1
            print(f"row {i}: {clear!r}: pelorium {value} reference {expected}")
    print(f"{len(texts) - bad} of {len(texts)} values match the reference DES")
    bad += check_key_values(program, rnd)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
