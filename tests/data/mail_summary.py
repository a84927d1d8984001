#!/usr/bin/python3
"""Reads one e-mail message (as an SMTP server received it) with Python's
own mail parser and prints what a reader sees of it, one item a line:

  subject: <the decoded Subject>
  part: <content type> <file name or -> <bytes>
  wav seconds: <whole seconds of a WAV attachment>
  wav sound seconds: <seconds of it, to 10 ms, that are sound, not silence>
  text: <the text of the HTML or plain part, tags dropped, blanks joined>

Usage: mail_summary.py MESSAGE_FILE
"""
import email
import email.policy
import html.parser
import struct
import sys


class text_of(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.words = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("title", "style", "script"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("title", "style", "script"):
            self.skip -= 1

    def handle_data(self, data):
        if self.skip == 0:
            self.words.extend(data.split())


def wav_seconds(data):
    """The length of a RIFF WAV of any coding (PCM, A-law, mu-law): its data
    chunk's bytes over the format chunk's bytes per second."""
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        return -1
    at, rate, length = 12, 0, 0
    while at + 8 <= len(data):
        name, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if name == b"fmt ":
            rate = struct.unpack("<I", data[at + 16:at + 20])[0]
        elif name == b"data":
            length = size
        at += 8 + size + (size & 1)
    return length / float(rate) if rate else -1


def ulaw_sample(u):
    u = ~u & 0xFF
    t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4)
    return (0x84 - t) if u & 0x80 else (t - 0x84)


def alaw_sample(a):
    a ^= 0x55
    t = (a & 0x0F) << 4
    segment = (a & 0x70) >> 4
    if segment == 0:
        t += 8
    else:
        t = (t + 0x108) << (segment - 1)
    return t if a & 0x80 else -t


def wav_sound_seconds(data):
    """The 10 ms blocks of a mono PCM, A-law or mu-law WAV whose level is
    that of sound (RMS above 1000), in seconds; -1 for other codings."""
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        return -1
    at, tag, channels, samples = 12, 0, 0, b""
    while at + 8 <= len(data):
        name, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if name == b"fmt ":
            tag, channels = struct.unpack("<HH", data[at + 8:at + 12])
        elif name == b"data":
            samples = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    if channels != 1:
        return -1
    if tag == 1:
        values = [v[0] for v in struct.iter_unpack("<h", samples[:len(samples) // 2 * 2])]
    elif tag == 7:
        values = [ulaw_sample(b) for b in samples]
    elif tag == 6:
        values = [alaw_sample(b) for b in samples]
    else:
        return -1
    loud = 0
    for begin in range(0, len(values) - 79, 80):
        block = values[begin:begin + 80]
        if sum(v * v for v in block) / 80.0 > 1000.0 * 1000.0:
            loud += 1
    return loud / 100.0


with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
print("subject: " + str(message.get("Subject", "")))
for part in message.walk():
    if part.is_multipart():
        continue
    content = part.get_content()
    data = content.encode("utf-8") if isinstance(content, str) else content
    print("part: %s %s %d" % (part.get_content_type(), part.get_filename() or "-", len(data)))
    if part.get_content_type() in ("audio/wav", "audio/x-wav"):
        print("wav seconds: %d" % round(wav_seconds(data)))
        print("wav sound seconds: %.2f" % wav_sound_seconds(data))
    elif part.get_content_type() == "text/html":
        parser = text_of()
        parser.feed(content)
        print("text: " + " ".join(parser.words))
    elif part.get_content_type() == "text/plain":
        print("text: " + " ".join(content.split()))
