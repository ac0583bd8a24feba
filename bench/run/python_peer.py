#!/usr/bin/env python3
"""The benchmark's job done the straightforward way: pandas, and
pycryptodome's DES or cryptography's AESSIV, one call per value.

Encrypts the columns name and email of TABLE (DES-ECB, zero padding, Base64;
or with aes-siv, AES-SIV over the UTF-8 bytes without associated data, Base64
of V || C) and adds their prefix (3 characters) and length columns, in the
column order pelorium gives them.

    python_peer.py TABLE KEY_FILE OUT [aes-siv]
"""
import base64
import sys

import pandas as pd


def des_encryptor(key):
    try:
        from Cryptodome.Cipher import DES  # Debian's python3-pycryptodome
    except ImportError:
        from Crypto.Cipher import DES
    cipher = DES.new(key[:8], DES.MODE_ECB)

    def encrypt(value):
        data = value.encode("utf-8")
        data += b"\0" * (-len(data) % 8)
        return base64.b64encode(cipher.encrypt(data)).decode("ascii")

    return encrypt


def siv_encryptor(key):
    from cryptography.hazmat.primitives.ciphers.aead import AESSIV
    cipher = AESSIV(key)

    def encrypt(value):
        # Empty values stay as they are (AESSIV refuses them; pelorium passes
        # them through).
        if not value:
            return value
        return base64.b64encode(cipher.encrypt(value.encode("utf-8"), None)).decode("ascii")

    return encrypt


def main():
    table, key_file, out = sys.argv[1:4]
    with open(key_file, "rb") as f:
        key = f.read()
    encrypt = siv_encryptor(key) if sys.argv[4:] == ["aes-siv"] else des_encryptor(key)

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
