#!/usr/bin/env python3
"""Writes a synthetic CSV table of N rows: id, name, email, city."""
import random
import sys

FIRST = ["Anna", "Zoë", "José", "Łukasz", "Дмитрий", "Αλέξης", "美咲", "محمد", "Søren", "Chloé", "Ines", "Kenji"]
LAST = ["Müller", "García", "Novák", "Иванова", "Παπαδόπουλος", "田中", "الحسن", "Ødegaard", "Smith", "Dubois"]
CITIES = ["Zürich", "São Paulo", "Москва", "Αθήνα", "東京", "القاهرة", "Kraków", "Reykjavík", "Lyon", "Oslo"]


def main():
    rows = int(sys.argv[1])
    out = sys.argv[2]
    rnd = random.Random(1)
    with open(out, "w", encoding="utf-8", newline="") as f:
        f.write("name,email,city\n")
        for i in range(rows):
            first, last = rnd.choice(FIRST), rnd.choice(LAST)
            f.write(f"{first} {last},user{i}@example.org,{rnd.choice(CITIES)}\n")


if __name__ == "__main__":
    main()
