#!/usr/bin/env python3
"""Writes the zlib-made streams the inflater tests decode.

For each case NAME: NAME.in (the plain bytes) and NAME.z (the stream).
Raw permessage-deflate style messages are NAME.N.in / NAME.N.z, one per
message, compressed with one shared context and a sync flush each, the
trailing 00 00 FF FF removed (RFC 7692 section 7.2.1).
Run from this folder: python3 make_vectors.py
"""
import json
import math
import random
import struct
import zlib

rng = random.Random(20240611)

words = ("the call was answered by the operator and transferred to the queue "
         "while the caller listened to music on hold before an agent picked up "
         "registration expired trunk failover voicemail greeting conference "
         "bridge extension domain").split()


def text(n):
    out = []
    size = 0
    while size < n:
        w = rng.choice(words)
        out.append(w)
        size += len(w) + 1
    return (" ".join(out)[:n]).encode()


def json_doc(n):
    rows = []
    while len(json.dumps(rows)) < n:
        rows.append({"id": rng.randrange(100000), "name": rng.choice(words),
                     "extension": str(rng.randrange(100, 999)),
                     "enabled": rng.random() < 0.5, "score": round(rng.random(), 4)})
    return json.dumps(rows, indent=1).encode()


def pcm(n_samples):
    out = bytearray()
    for i in range(n_samples):
        v = int(8000 * math.sin(i * 2 * math.pi * 440 / 8000) + rng.randrange(-300, 300))
        out += struct.pack("<h", v)
    return bytes(out)


cases = {
    "empty": (b"", 9),
    "text_level9": (text(60000), 9),
    "json_level9": (json_doc(40000), 9),
    "pcm_level9": (pcm(20000), 9),
    "random_level9": (bytes(rng.randrange(256) for _ in range(20000)), 9),
    "zeros_level9": (bytes(100000), 9),
    "all_bytes_level9": (bytes(range(256)) * 40, 9),
    "text_level1": (text(5000), 1),
    "stored_level0": (text(40000), 0),
    "short_level9": (b"hello, hello, hello", 9),
}

for name, (data, level) in cases.items():
    with open(name + ".in", "wb") as f:
        f.write(data)
    with open(name + ".z", "wb") as f:
        f.write(zlib.compress(data, level))

# Messages sharing one compression context, as WebSocket permessage-deflate
# sends them: each is a sync-flushed piece of one raw stream.
co = zlib.compressobj(9, zlib.DEFLATED, -15)
messages = [text(3000), text(3000), b"answered answered answered", json_doc(2000)]
for i, m in enumerate(messages):
    z = co.compress(m) + co.flush(zlib.Z_SYNC_FLUSH)
    assert z.endswith(b"\x00\x00\xff\xff")
    with open("messages.%d.in" % i, "wb") as f:
        f.write(m)
    with open("messages.%d.z" % i, "wb") as f:
        f.write(z[:-4])
