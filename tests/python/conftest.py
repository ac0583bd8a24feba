"""What the tests of the pelorium package share: the built program, a key,
running `pelorium run`, and CSV read the way the program reads it (an
unquoted empty field missing, "" an empty text)."""
import os
import subprocess

import pandas as pd
import pytest

import pelorium

PROGRAM = os.environ["PELORIUM"]
DEMO_KEY = bytes.fromhex("133457799BBCDFF1")


def parse_csv(data):
    """The records of CSV bytes: lists of str, None for an unquoted empty
    field. RFC 4180, LF or CR LF between records."""
    text = data.decode("utf-8")
    if text.startswith("\ufeff"):
        text = text[1:]
    records, row, field, quoted, in_quotes, i = [], [], [], False, False, 0
    while i < len(text):
        c = text[i]
        if in_quotes:
            if c == '"' and text[i + 1:i + 2] == '"':
                field.append('"')
                i += 1
            elif c == '"':
                in_quotes = False
            else:
                field.append(c)
        elif c == '"':
            in_quotes = quoted = True
        elif c in ",\r\n":
            row.append("".join(field) if field or quoted else None)
            field, quoted = [], False
            if c == "\r" and text[i + 1:i + 2] == "\n":
                i += 1
            if c != ",":
                records.append(row)
                row = []
        else:
            field.append(c)
        i += 1
    if field or quoted or row:
        row.append("".join(field) if field or quoted else None)
        records.append(row)
    return records


def write_csv(records):
    """CSV bytes of records as the tests write them: None an empty field,
    every text quoted."""
    def field(v):
        return "" if v is None else '"' + v.replace('"', '""') + '"'
    return "".join(",".join(field(v) for v in r) + "\n" for r in records).encode("utf-8")


def frame_of(records):
    """A DataFrame of text columns (object dtype) from CSV records."""
    header, rows = records[0], records[1:]
    return pd.DataFrame({j: pd.Series([r[j] for r in rows], dtype=object) for j in range(len(header))}) \
        .set_axis(header, axis=1)


def records_of(df):
    """The records a DataFrame stands for as a CSV table: texts as they are,
    whole numbers in decimal, None for what is missing."""
    rows = [[str(c) for c in df.columns]]
    for r in range(len(df)):
        row = []
        for c in range(df.shape[1]):
            v = df.iat[r, c]
            if v is None or v is pd.NA or (isinstance(v, float) and v != v):
                row.append(None)
            elif isinstance(v, str):
                row.append(v)
            else:
                row.append(str(int(v)))
        rows.append(row)
    return rows


class Folder:
    """A test's folder with the demo key and runs of the built program."""

    def __init__(self, path):
        self.path = path
        self.key = path / "demo.pelorium_key"
        self.key.write_bytes(DEMO_KEY)

    def action(self, name, *args):
        """An action file made by `pelorium new` with the options args."""
        target = self.path / name
        self.program("new", str(target), "--key-file", str(self.key), "--force", *args)
        return target

    def program(self, *args, check=True):
        # The plug-in is an option of a command (of `key new` after its word).
        at = 2 if args[0] == "key" else 1
        command = [PROGRAM, *args[:at], "--plugin", pelorium.plugin_path(), *args[at:]]
        done = subprocess.run(command, cwd=self.path, capture_output=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"{command}: {done.returncode}: {done.stderr.decode()}")
        return done

    def run(self, action, table, *args):
        """pelorium run of the action over CSV bytes: (output records or
        None, exit status, stderr lines)."""
        source = self.path / "in.csv"
        source.write_bytes(table)
        out = self.path / "out.csv"
        if out.exists():
            out.unlink()
        done = self.program("run", str(action), str(source), "-o", str(out), *args, check=False)
        records = parse_csv(out.read_bytes()) if out.exists() else None
        return records, done.returncode, done.stderr.decode("utf-8").splitlines()


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return Folder(tmp_path)
