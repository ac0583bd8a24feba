#!/usr/bin/env python3
"""The benchmark's job done the straightforward way: pandas and pycryptodome.

Encrypts the columns name and email of TABLE (DES-ECB, zero padding, Base64)
and adds their prefix (3 characters) and length columns, in the column order
pelorium gives them.
"""
import base64
import sys

import pandas as pd

try:
    from Cryptodome.Cipher import DES  # Debian's python3-pycryptodome
except ImportError:
    from Crypto.Cipher import DES


def transform(df, key):
    """The per-value code on a DataFrame read with dtype=str, keep_default_na=False."""
    cipher = DES.new(key[:8], DES.MODE_ECB)

    def encrypt(value):
        data = value.encode("utf-8")
        data += b"\0" * (-len(data) % 8)
        return base64.b64encode(cipher.encrypt(data)).decode("ascii")

    columns = ["email", "name"]  # the action takes its names last first
    result = df.copy()
    for c in columns:
        result[c] = df[c].map(encrypt)
    for c in columns:
        result["Prefix_" + c] = df[c].str[:3]
    for c in columns:
        result["Length_" + c] = df[c].str.len()
    return result


def main():
    table, key_file, out = sys.argv[1:4]
    with open(key_file, "rb") as f:
        key = f.read()[:8]
    df = pd.read_csv(table, dtype=str, keep_default_na=False)
    transform(df, key).to_csv(out, index=False)


if __name__ == "__main__":
    main()
