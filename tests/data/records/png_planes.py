# Decodes a PNG of 8-bit grey with alpha (colour type 4) with nothing but
# the standard library, checking every chunk's CRC and the zlib stream, and
# prints "ok WIDTH HEIGHT" and then one line per row: the row's grey and
# alpha bytes as hexadecimal pairs. Anything else prints "bad <reason>".
import struct
import sys
import zlib


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return "bad signature"
    pos = 8
    header = None
    idat = b""
    seen_end = False
    while pos < len(data):
        if pos + 8 > len(data):
            return "bad truncated chunk"
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            return "bad crc " + kind.decode("latin-1")
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            seen_end = True
        pos += 12 + length
    if header is None or not seen_end:
        return "bad missing chunk"
    width, height, depth, colour, method, filt, interlace = header
    if (depth, colour, method, filt, interlace) != (8, 4, 0, 0, 0):
        return "bad header %r" % (header,)
    raw = zlib.decompress(idat)
    stride = width * 2 + 1
    if len(raw) != stride * height:
        return "bad size %d" % len(raw)
    lines = ["ok %d %d" % (width, height)]
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        if row[0] != 0:
            return "bad filter %d" % row[0]
        lines.append(row[1:].hex())
    return "\n".join(lines)


print(main(sys.argv[1]))
