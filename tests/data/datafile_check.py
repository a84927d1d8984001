#!/usr/bin/env python3
"""Reads a program data file independently of the system's own code and
prints its entries, one "name length md5" line each, in file order.

The body after the four-byte magic is XORed with the key that the test
passes as hex; a "KZR2" body must be one complete zlib stream whose
Adler-32 trailer matches (zlib checks it)."""
import hashlib
import sys
import zlib

path, key_hex = sys.argv[1], sys.argv[2]
key = bytes.fromhex(key_hex)
data = open(path, "rb").read()
magic = data[:4]
body = bytes(b ^ key[(i + 4) % len(key)] for i, b in enumerate(data[4:]))
if magic == b"KZR2":
    d = zlib.decompressobj()
    body = d.decompress(body)
    if not d.eof or d.unused_data:
        sys.exit("stream not complete")
elif magic != b"KZRT":
    sys.exit("bad magic")
pos = 0
while pos < len(body):
    n = body[pos]
    name = body[pos + 1:pos + 1 + n]
    length = int.from_bytes(body[pos + 1 + n:pos + 4 + n], "big")
    content = body[pos + 4 + n:pos + 4 + n + length]
    if len(content) != length:
        sys.exit("entry overruns")
    print(name.decode(), length, hashlib.md5(content).hexdigest())
    pos += 4 + n + length
