#!/usr/bin/env python3
"""Checks our AES-SIV engines against Python's cryptography: random keys of
both sizes, no associated data, one component (empty or not) or several,
values of 1 to 400 bytes. Our values must equal AESSIV's; AESSIV's values
must decrypt with us, and changed or cut ones must fail. The empty clear
text, which AESSIV refuses, is checked against S2V written out here over
cryptography's CMAC. Exit 77 (skipped) when the module is missing.

    check_siv_against_cryptography.py SIV_ORACLE [SEED]"""
import random
import subprocess
import sys

try:
    from cryptography.hazmat.primitives import cmac
    from cryptography.hazmat.primitives.ciphers import algorithms
    from cryptography.hazmat.primitives.ciphers.aead import AESSIV
except ImportError:
    print("skipped: the Python module 'cryptography' is missing (Debian: python3-cryptography)")
    sys.exit(77)


def aes_cmac(key, data):
    c = cmac.CMAC(algorithms.AES(key))
    c.update(data)
    return c.finalize()


def dbl(block):
    n = int.from_bytes(block, "big") << 1
    if n >> 128:
        n ^= (1 << 128) | 0x87
    return n.to_bytes(16, "big")


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def empty_value(key, ad):
    """V || C of the empty clear text: RFC 5297's S2V with T = dbl(D) ^ pad()."""
    k1 = key[: len(key) // 2]
    d = aes_cmac(k1, bytes(16))
    for component in ad:
        d = xor(dbl(d), aes_cmac(k1, component))
    return aes_cmac(k1, xor(dbl(d), b"\x80" + bytes(15)))


def hexed(b):
    return b.hex() if b else "-"


def random_ad(rnd):
    kind = rnd.randrange(4)
    if kind == 0:
        return []
    if kind == 1:
        return [b""]
    if kind == 2:
        return [rnd.randbytes(rnd.randrange(300))]
    return [rnd.randbytes(rnd.randrange(40)) for _ in range(rnd.randrange(2, 5))]


def random_length(rnd):
    if rnd.randrange(3) == 0:
        return rnd.choice([1, 15, 16, 17, 31, 32, 33, 48, 255, 256, 257])
    return rnd.randrange(1, 401)


def make_cases(rnd, groups):
    """The oracle's input and the answers expected, line by line."""
    lines, expected = [], []
    for _ in range(groups):
        key = rnd.randbytes(rnd.choice([32, 64]))
        ad = random_ad(rnd)
        siv = AESSIV(key)
        lines.append(f"K {key.hex()} {len(ad)} " + " ".join(hexed(a) for a in ad))
        for _ in range(rnd.randrange(1, 40)):
            clear = rnd.randbytes(random_length(rnd))
            value = siv.encrypt(clear, ad or None)
            lines.append(f"E {clear.hex()}")
            expected.append(value.hex())
            lines.append(f"D {value.hex()}")
            expected.append(clear.hex())
            changed = bytearray(value)
            changed[rnd.randrange(len(changed))] ^= 1 << rnd.randrange(8)
            lines.append(f"D {bytes(changed).hex()}")
            expected.append("fail")
            cut = value[: rnd.randrange(len(value))]
            lines.append(f"D {hexed(cut)}")
            expected.append("fail")
        empty = empty_value(key, ad)
        lines.append("E -")
        expected.append(empty.hex())
        lines.append(f"D {empty.hex()}")
        expected.append("")
    return lines, expected


def main():
    oracle = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else random.randrange(1 << 30)
    lines, expected = make_cases(random.Random(seed), 150)
    checked = 0
    for engine in ("aesni", "openssl"):
        run = subprocess.run([oracle, engine], input="\n".join(lines) + "\n", capture_output=True, text=True,
                             timeout=120)
        if run.returncode == 77:
            print(f"{engine}: {run.stdout.strip()}, not checked")
            continue
        if run.returncode != 0:
            print(f"{engine}: the oracle failed ({run.returncode}): {run.stderr}")
            return 1
        got = run.stdout.lower().split("\n")[:-1]
        if len(got) != len(expected):
            print(f"{engine}: {len(got)} answers for {len(expected)} cases (seed {seed})")
            return 1
        for i, (g, e) in enumerate(zip(got, expected)):
            if g != e:
                print(f"{engine}: case {i} differs (seed {seed}): expected {e or '(empty)'}, got {g or '(empty)'}")
                return 1
        checked += len(expected)
        print(f"{engine}: {len(expected)} answers as cryptography's (seed {seed})")
    return 0 if checked else 77


if __name__ == "__main__":
    sys.exit(main())
