#!/usr/bin/python3
# Mutated SIP datagrams to the server from rotating loopback addresses
# (127.<net>.x.y, chosen per datagram with IP_PKTINFO): requests and
# answers of every common kind, with Vias naming other protocols, control
# bytes, cut and doubled lines, flipped and inserted bytes. Answers are
# read and dropped. Prints "sent N" at the end.
# Usage: sip_fuzz.py <server port> <count> <seed> <rate per second> [<net>]
# (sip_mutation_answers.py imports the generator: setup, base, mutate,
# source.)
import random
import select
import socket
import struct
import sys
import time

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)
rng = random.Random(0)
net = 3
port = 0


def setup(seed, sender_port, source_net):
    """The generator's seed, the port the datagrams come from and their net."""
    global rng, port, net
    rng = random.Random(seed)
    port = sender_port
    net = source_net

protocols = [b"SIP/2.0/UDP", b"SIP/2.0/TCP", b"SIP/2.0/TLS", b"SIP/2.0/SCTP", b"SIP/2.0/WS", b"SIP/2.0/FOO\x01\x1b[31m",
             b"SIP/2.0/\r\x00UDP", b"SIP/3.0/UDP", b"HTTP/1.1", b"SIP/2.0/UDP\x7f", b"\xff\xfe/2.0/X"]
sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       b"m=audio 40000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n")


def base(address):
    kind = rng.randrange(8)
    method = [b"INVITE", b"REGISTER", b"OPTIONS", b"SUBSCRIBE", b"NOTIFY", b"MESSAGE", b"BYE", b"ACK"][kind]
    user = rng.choice([b"40", b"41", b"77", b"*98", b"+15551234", b"a%00b", b"\x01\x02"])
    via = rng.choice(protocols) + b" " + address + b":%d;branch=z9hG4bK%d;rport" % (port, rng.randrange(1 << 30))
    if rng.randrange(10) == 0:
        via = rng.choice(protocols) + b" host.invalid\x00:99999;maddr=\x01;received=" + bytes(rng.randrange(256)
                                                                                                 for _ in range(6))
    lines = [
        method + b" sip:" + user + b"@example.com SIP/2.0",
        b"Via: " + via,
        b"From: \"x\x07y\" <sip:" + user + b"@example.com>;tag=%d" % rng.randrange(1 << 30),
        b"To: <sip:" + user + b"@example.com>",
        b"Call-ID: fuzz-%d@" % rng.randrange(1 << 40) + address,
        b"CSeq: %d " % rng.randrange(1 << 31) + method,
        b"Contact: <sip:" + user + b"@" + address + b":%d;transport=" % port + rng.choice([b"udp", b"tcp", b"x\x01"]) + b">",
        b"Max-Forwards: %d" % rng.randrange(-1, 80),
    ]
    body = b""
    if method == b"INVITE":
        body = sdp
        lines.append(b"Content-Type: application/sdp")
    if method in (b"SUBSCRIBE", b"NOTIFY"):
        lines.append(b"Event: " + rng.choice([b"message-summary", b"dialog", b"presence", b"refer;id=\x05"]))
    if rng.randrange(5) == 0:
        # An answer instead of a request.
        lines[0] = b"SIP/2.0 " + rng.choice([b"200 OK", b"180 Ringing", b"401 Unauthorized", b"999 \x1b\x00", b"1x0 ?"])
    lines.append(b"Content-Length: %d" % len(body))
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def mutate(data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 6)):
        what = rng.randrange(7)
        if not data:
            break
        at = rng.randrange(len(data))
        if what == 0:
            data[at] = rng.randrange(256)
        elif what == 1:
            data[at:at] = bytes(rng.randrange(32) for _ in range(rng.randrange(1, 4)))
        elif what == 2:
            del data[at:at + rng.randrange(1, 20)]
        elif what == 3:
            data = data[:at]
        elif what == 4:
            end = data.find(b"\r\n", at)
            if end > 0:
                start = data.rfind(b"\r\n", 0, at) + 2
                data[end:end] = data[start - 2:end]
        elif what == 5:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300)))
        else:
            data[at:at] = rng.choice([b"\r\n", b"\n", b"\r", b"\x00", b"%00", b";", b":", b"<", b">", b"\"", b"\\"])
    return bytes(data[:65000])


def source(i):
    return b"127.%d.%d.%d" % (net, 1 + (i // 250) % 250, 1 + i % 250)


def main():
    server_port = int(sys.argv[1])
    count = int(sys.argv[2])
    rate = float(sys.argv[4])
    server = ("127.0.0.1", server_port)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    sock.bind(("0.0.0.0", 0))
    sock.setblocking(False)
    setup(int(sys.argv[3]), sock.getsockname()[1], int(sys.argv[5]) if len(sys.argv) > 5 else 3)
    sent = 0
    start = time.monotonic()
    while sent < count:
        due = min(count, int((time.monotonic() - start) * rate) + 1)
        while sent < due:
            address = source(sent)
            data = base(address)
            if rng.randrange(20) != 0:
                data = mutate(data)
            info = struct.pack("=I4s4s", 0, socket.inet_aton(address.decode()), b"\0\0\0\0")
            try:
                sock.sendmsg([data], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, server)
            except (BlockingIOError, InterruptedError):
                break
            except OSError:
                pass
            sent += 1
        while True:
            try:
                sock.recv(65535)
            except (BlockingIOError, InterruptedError):
                break
        select.select([sock], [], [], 0.002)
    print("sent %d" % sent)


if __name__ == "__main__":
    main()
