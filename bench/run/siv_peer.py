#!/usr/bin/env python3
"""The AES-SIV job done the straightforward way: pandas and cryptography's
AESSIV, one call per value.

Encrypts the columns name and email of TABLE (AES-SIV over the UTF-8 bytes,
no associated data, Base64 of V || C) and adds their prefix (3 characters)
and length columns, in the column order pelorium gives them.

    siv_peer.py TABLE KEY_FILE OUT
"""
import base64
import sys

import pandas as pd
from cryptography.hazmat.primitives.ciphers.aead import AESSIV


def main():
    table, key_file, out = sys.argv[1:4]
    with open(key_file, "rb") as f:
        cipher = AESSIV(f.read())

    def encrypt(value):
        # Empty values stay as they are (AESSIV refuses them, as pelorium
        # passes them through).
        if not value:
            return value
        return base64.b64encode(cipher.encrypt(value.encode("utf-8"), None)).decode("ascii")

    df = pd.read_csv(table, dtype=str, keep_default_na=False)
    columns = ["email", "name"]  # the action takes its names last first
    result = df.copy()
    for c in columns:
        result[c] = df[c].map(encrypt)
    for c in columns:
        result["Prefix_" + c] = df[c].str[:3]
    for c in columns:
        result["Length_" + c] = df[c].str.len()
    result.to_csv(out, index=False)


if __name__ == "__main__":
    main()
