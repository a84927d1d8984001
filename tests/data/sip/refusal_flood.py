#!/usr/bin/python3
# A flood of requests that the server refuses, from many loopback addresses
# (127.1.x.y), as a scanner spread over many hosts sends it: every INVITE
# and REGISTER has its own Call-ID, none is ever acknowledged, none carries
# credentials. Prints one JSON object with what came back.
#
#   refusal_flood.py PORT [--addresses N] [--rate R] [--seconds S]
#                         [--invites N] [--registers N] [--window N]
#
# INVITEs go first, at most R a second, until S seconds passed or N of them
# were answered with a final refusal; at most --window are unanswered at a
# time, so a slow server (a sanitised build) is not flooded past its
# socket buffer. Then the REGISTERs, the same way; the last of them is sent
# three times unchanged (a repeat of a lost request) and the answers to it
# counted.
import argparse
import json
import selectors
import socket
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("--addresses", type=int, default=500)
parser.add_argument("--rate", type=float, default=2500)
parser.add_argument("--seconds", type=float, default=30)
parser.add_argument("--invites", type=int, default=0)
parser.add_argument("--registers", type=int, default=0)
parser.add_argument("--window", type=int, default=1000000)
parser.add_argument("--quiet-seconds", type=float, default=5)
args = parser.parse_args()

server = ("127.0.0.1", args.port)
selector = selectors.DefaultSelector()
sockets = []
for i in range(args.addresses):
    address = "127.1.%d.%d" % (i // 250, i % 250 + 1)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    s.bind((address, 0))
    s.setblocking(False)
    selector.register(s, selectors.EVENT_READ)
    sockets.append(s)

statuses = {}
answered = {}      # Call-ID -> final status
answered_count = {"invite": 0, "register": 0}
repeat_answers = 0
repeat_call_id = ""


def request(method, n, s):
    host, port = s.getsockname()
    call_id = "flood-%s-%d@%s" % (method.lower(), n, host)
    tag = "f%d" % n
    if method == "INVITE":
        line = "INVITE sip:40@example.com SIP/2.0"
        to = "<sip:40@example.com>"
    else:
        line = "REGISTER sip:example.com SIP/2.0"
        to = "<sip:scan%d@example.com>" % n
    body = "v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\nm=audio %d RTP/AVP 0\r\n" % (
        host, host, 40000 + n % 1000) if method == "INVITE" else ""
    text = (line + "\r\n"
            "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s;rport\r\n"
            "From: <sip:scan%d@example.com>;tag=%s\r\n"
            "To: %s\r\n"
            "Call-ID: %s\r\n"
            "CSeq: 1 %s\r\n"
            "Contact: <sip:scan%d@%s:%d>\r\n"
            "Max-Forwards: 70\r\n"
            "User-Agent: flood\r\n"
            "%s"
            "Content-Length: %d\r\n\r\n%s") % (
        host, port, call_id.split("@")[0], n, tag, to, call_id, method, n, host, port,
        "Content-Type: application/sdp\r\n" if body else "", len(body), body)
    return call_id, text.encode()


def drain(timeout):
    global repeat_answers
    for key, _ in selector.select(timeout):
        while True:
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                break
            text = data.decode("latin-1")
            first = text.split("\r\n", 1)[0].split(" ")
            if len(first) < 2 or not first[0].startswith("SIP/2.0") or not first[1].isdigit():
                continue
            status = int(first[1])
            call_id = ""
            for header in text.split("\r\n"):
                name, _, value = header.partition(":")
                if name.strip().lower() in ("call-id", "i"):
                    call_id = value.strip()
            if status < 200:
                continue
            if call_id == repeat_call_id:
                repeat_answers += 1
            if call_id not in answered:
                answered[call_id] = status
                kind = call_id.split("-")[1] if call_id.startswith("flood-") else ""
                if kind in answered_count:
                    answered_count[kind] += 1
                statuses[str(status)] = statuses.get(str(status), 0) + 1


def flood(method, wanted):
    sent = []
    start = time.monotonic()
    n = 0
    while True:
        now = time.monotonic()
        done = answered_count[method.lower()]
        if (wanted and done >= wanted) or now - start >= args.seconds:
            break
        if n < (now - start) * args.rate and n - done < args.window:
            s = sockets[n % len(sockets)]
            call_id, data = request(method, n, s)
            try:
                s.sendto(data, server)
                sent.append(call_id)
                n += 1
            except BlockingIOError:
                pass
            if n % 64 == 0:
                drain(0)
        else:
            drain(0.002)
    # The answers still on their way.
    end = time.monotonic() + args.quiet_seconds
    while time.monotonic() < end and any(c not in answered for c in sent[-50:]):
        drain(0.05)
    drain(0.2)
    refused = sum(1 for c in sent if answered.get(c, 0) >= 400)
    return {"sent": n, "refused": refused, "seconds": round(time.monotonic() - start, 3)}


report = {}
if args.invites or not args.registers:
    report["invite"] = flood("INVITE", args.invites)
if args.registers:
    report["register"] = flood("REGISTER", args.registers)
    # One REGISTER three times unchanged: a refusal kept by no record is
    # given again to each repeat.
    s = sockets[0]
    repeat_call_id, data = request("REGISTER", 10 ** 6, s)
    for _ in range(3):
        s.sendto(data, server)
        end = time.monotonic() + 10
        before = repeat_answers
        while time.monotonic() < end and repeat_answers == before:
            drain(0.05)
report["repeat_answers"] = repeat_answers
report["statuses"] = statuses
print(json.dumps(report))
sys.stdout.flush()
