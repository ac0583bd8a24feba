#!/usr/bin/env python3
"""Compares a peer's CSV output with pelorium's on the given columns, row by
row and in order:

    compare.py REFERENCE.csv OTHER.csv COLUMN...

Prints one line: `equal, byte-identical`, `equal, file differs` or
`DIFFERENT: ...` (the first difference); exits 1 on DIFFERENT."""
import csv
import filecmp
import itertools
import sys


def first_difference(ref_path, other_path, columns):
    with open(ref_path, encoding="utf-8", newline="") as ref_file, \
            open(other_path, encoding="utf-8", newline="") as other_file:
        ref, other = csv.reader(ref_file), csv.reader(other_file)
        ref_head, other_head = next(ref, None), next(other, None)
        if ref_head is None or other_head is None:
            return "no header line"
        where = []
        for c in columns:
            if c not in ref_head or c not in other_head:
                return f"no column {c}"
            where.append((c, ref_head.index(c), other_head.index(c)))
        missing = object()
        for number, (a, b) in enumerate(itertools.zip_longest(ref, other, fillvalue=missing), 1):
            if a is missing or b is missing:
                return f"{'fewer' if b is missing else 'more'} rows than pelorium's (from row {number})"
            for c, i, j in where:
                x = a[i] if i < len(a) else None
                y = b[j] if j < len(b) else None
                if x != y:
                    return f"row {number}, column {c}: {y!r} instead of {x!r}"
    return None


def main():
    ref, other, *columns = sys.argv[1:]
    try:
        difference = first_difference(ref, other, columns)
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        difference = str(e)
    if difference:
        print(f"DIFFERENT: {difference}")
        sys.exit(1)
    same = filecmp.cmp(ref, other, shallow=False)
    print("equal, byte-identical" if same else "equal, file differs")


if __name__ == "__main__":
    main()
