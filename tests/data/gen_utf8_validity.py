#!/usr/bin/env python3
"""Writes utf8_validity.txt: byte sequences and whether Python's strict UTF-8
decoder accepts them (1) or not (0). A fixed seed keeps the file stable.

Run from this folder: python3 gen_utf8_validity.py > utf8_validity.txt
"""
import random

rng = random.Random(20240611)
# Bytes that sit on the boundaries of the UTF-8 ranges, drawn more often.
edges = [0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
         0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF7,
         0xF8, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF]


def byte():
    r = rng.random()
    if r < 0.45:
        return rng.choice(edges)
    if r < 0.8:
        return rng.randrange(0x80, 0xC0)
    return rng.randrange(256)


def accepted(b):
    try:
        b.decode("utf-8", errors="strict")
        return 1
    except UnicodeDecodeError:
        return 0


cases = set()
# Every lead byte with every boundary continuation pattern of four bytes.
for lead in range(0xC0, 0x100):
    for second in edges:
        for third in (0x7F, 0x80, 0xBF, 0xC0):
            cases.add(bytes([lead, second, third, 0x80]))
            cases.add(bytes([lead, second, third]))
# Valid texts of random code points, and the boundary code points.
for cp in (0x7F, 0x80, 0x7FF, 0x800, 0xFFF, 0x1000, 0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x3FFFF,
           0x40000, 0xFFFFF, 0x100000, 0x10FFFF):
    cases.add(chr(cp).encode("utf-8"))
valid_wanted = len(cases) + 4000
while len(cases) < valid_wanted:
    text = ""
    for _ in range(rng.randrange(1, 5)):
        limit = rng.choice([0x80, 0x800, 0x10000, 0x110000])
        cp = rng.randrange(limit)
        if 0xD800 <= cp <= 0xDFFF:
            continue
        text += chr(cp)
    if text:
        cases.add(text.encode("utf-8"))
random_wanted = len(cases) + 4000
while len(cases) < random_wanted:
    n = rng.randrange(1, 9)
    cases.add(bytes(byte() for _ in range(n)))

print("# hex bytes, then 1 when Python's strict UTF-8 decoder accepts them")
for b in sorted(cases):
    print(b.hex(), accepted(b))
