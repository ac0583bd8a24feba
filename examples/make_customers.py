#!/usr/bin/env python3
"""Writes customers.csv: a synthetic table of people with names, e-mail
addresses and cities in several scripts. Nobody in it is real. Run again to
get the same file: the random generator is seeded."""
import csv
import random
import unicodedata

FIRST = ["Anna", "Zoë", "José", "Łukasz", "François", "Søren", "Ines", "Björk",
         "Дмитрий", "Наталья", "Αλέξης", "Ελένη", "美咲", "健太", "محمد", "فاطمة"]
LAST = ["Müller", "García", "Novák", "Dvořák", "Ødegaard", "Dubois", "Smith",
        "Иванова", "Петров", "Παπαδόπουλος", "Γεωργίου", "田中", "佐藤", "الحسن", "النجار"]
CITIES = ["Zürich", "São Paulo", "Kraków", "Reykjavík", "Montréal", "Москва", "Санкт-Петербург",
          "Αθήνα", "Θεσσαλονίκη", "東京", "大阪", "القاهرة", "دبي", "Lyon", "Oslo"]
ROWS = 300


def mailbox(first, last, i):
    # Latin letters only for the address; other scripts get a number.
    def ascii(s):
        s = unicodedata.normalize("NFKD", s).encode("ascii", "ignore").decode().lower()
        return "".join(c for c in s if c.isalnum())
    name = ".".join(p for p in (ascii(first), ascii(last)) if p) or "customer"
    return f"{name}.{i}@example.org"


def main():
    rnd = random.Random(2024)
    with open("customers.csv", "w", encoding="utf-8", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(["id", "name", "email", "city"])
        for i in range(1, ROWS + 1):
            first, last = rnd.choice(FIRST), rnd.choice(LAST)
            w.writerow([i, f"{first} {last}", mailbox(first, last, i), rnd.choice(CITIES)])
    # An empty text ("") and a missing value (nothing between the commas):
    # csv.writer cannot tell them apart, so they are written by hand.
    with open("customers.csv", "a", encoding="utf-8", newline="") as f:
        f.write(f'{ROWS + 1},"",nobody.{ROWS + 1}@example.org,Oslo\n')
        f.write(f"{ROWS + 2},Anna Smith,,Lyon\n")


if __name__ == "__main__":
    main()
