#!/usr/bin/python3
# The answers to mutated SIP datagrams (those of sip_fuzz.py) from rotating
# loopback addresses, each answer matched to its datagram by the Call-ID
# the datagram carries. Prints "code N count" for every status code
# answered, "matched count", and, for each datagram answered with one of the
# codes named, "answered N: " with the datagram as a Python bytes literal
# and the answer's first line, so that a refusal can be traced to its
# request. "malformed-500 count" counts the datagrams answered 500 although
# a Contact of theirs holds a byte that no URI holds, or that are a
# SUBSCRIBE without a Contact: requests at fault, which want a 400.
# Usage: sip_mutation_answers.py <server port> <count> <seed> <net> <rate> <codes,...>
import os
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sip_fuzz  # noqa: E402

server_port = int(sys.argv[1])
count = int(sys.argv[2])
seed = int(sys.argv[3])
net = int(sys.argv[4])
rate = float(sys.argv[5])
shown = set(int(c) for c in sys.argv[6].split(",") if c) if len(sys.argv) > 6 else set()
server = ("127.0.0.1", server_port)

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
sock.bind(("0.0.0.0", 0))
sock.setblocking(False)
sip_fuzz.setup(seed, sock.getsockname()[1], net)


def header_lines(data, names):
    head = data.split(b"\r\n\r\n", 1)[0]
    return [line for line in head.split(b"\r\n")[1:] if b":" in line and line.split(b":", 1)[0].strip().lower() in names]


def call_id_of(data):
    lines = header_lines(data, (b"call-id", b"i"))
    return lines[0].split(b":", 1)[1].strip() if lines else None


def at_fault(data):
    contacts = header_lines(data, (b"contact", b"m"))
    for line in contacts:
        value = line.split(b":", 1)[1].strip()
        if any(b < 0x20 or b > 0x7e for b in value.replace(b"\t", b" ")):
            return True
        uri = value[value.find(b"<") + 1:] if b"<" in value else value
        if not (uri[:1].isalpha() and b":" in uri and all(chr(b).isalnum() or b in b"+-." for b in uri.split(b":", 1)[0])):
            return True
    return data.startswith(b"SUBSCRIBE ") and not contacts


sent = {}
answers = []


def drain(wait):
    while True:
        ready, _, _ = select.select([sock], [], [], wait)
        if not ready:
            return
        try:
            answers.append(sock.recv(65535))
        except (BlockingIOError, InterruptedError):
            return


start = time.monotonic()
for i in range(count):
    while i > (time.monotonic() - start) * rate:
        drain(0.001)
    address = sip_fuzz.source(i)
    data = sip_fuzz.base(address)
    if sip_fuzz.rng.randrange(20) != 0:
        data = sip_fuzz.mutate(data)
    call_id = call_id_of(data)
    if call_id and call_id not in sent:
        sent[call_id] = data
    info = struct.pack("=I4s4s", 0, socket.inet_aton(address.decode()), b"\0\0\0\0")
    try:
        sock.sendmsg([data], [(socket.IPPROTO_IP, sip_fuzz.IP_PKTINFO, info)], 0, server)
    except OSError:
        pass
    drain(0)
# The last answers: a generous wait, since the machine may be loaded.
drain(2.0)

codes = {}
matched = 0
malformed_500 = 0
answered = set()
for answer in answers:
    if not answer.startswith(b"SIP/2.0 "):
        continue
    call_id = call_id_of(answer)
    data = sent.get(call_id)
    if data is None:
        continue
    try:
        code = int(answer.split(b" ", 2)[1])
    except (IndexError, ValueError):
        code = -1
    # Only a final answer counts, once per datagram.
    if code < 200 or call_id in answered:
        continue
    answered.add(call_id)
    matched += 1
    codes[code] = codes.get(code, 0) + 1
    if code == 500 and at_fault(data):
        malformed_500 += 1
    if code in shown:
        print("answered %d: %r" % (code, data))
        print("  with %r" % answer.split(b"\r\n", 1)[0])
for code in sorted(codes):
    print("code %d %d" % (code, codes[code]))
print("matched %d" % matched)
print("malformed-500 %d" % malformed_500)
