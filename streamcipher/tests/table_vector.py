#!/usr/bin/env python3
"""Prints the substitution-table line of vectors.txt for each key given in hex.

Written apart from the C++ code so that the fixed table in the fixture does not come from
the code it checks: a is the key's first 8 bytes read little-endian, then 1023 passes of
Python's stable sort by a % (v + i), i = 1 .. 1023.
"""
import sys


def table(key: bytes) -> bytes:
    a = int.from_bytes(key[:8], "little")
    t = list(range(256))
    for i in range(1, 1024):
        t.sort(key=lambda v: a % (v + i))
    return bytes(t)


for hexkey in sys.argv[1:]:
    print("table", hexkey, table(bytes.fromhex(hexkey)).hex())
