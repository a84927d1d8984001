#!/usr/bin/python3
# A scanner spread over many loopback addresses: one UDP socket sends from
# 127.<net>.x.y (each address its own, chosen per datagram with IP_PKTINFO)
# to the server at a steady rate, the addresses taking turns.
#   REGISTER: each address guesses the password of one account: its first
#             REGISTER has no credentials, every later one answers the last
#             challenge it got with a wrong password (one Call-ID an address).
#   INVITE:   each datagram is a new call to the number from an unknown
#             caller (the address rotates every call).
# Once the first datagram is out it creates the file "<method>-load.started"
# in the current folder. At the end it prints "sent N", "answers N", "code C N" per status code and
# "addresses_with_10 N" (addresses that sent at least 10 requests).
# Usage: sip_scan_load.py <server port> <method> <domain> <user> <addresses>
#        <rate per second> <seconds> [<second octet of the addresses>]
import hashlib
import re
import select
import socket
import struct
import sys
import time

server_port = int(sys.argv[1])
method = sys.argv[2]
domain = sys.argv[3]
user = sys.argv[4]
address_count = int(sys.argv[5])
rate = float(sys.argv[6])
seconds = float(sys.argv[7])
net = int(sys.argv[8]) if len(sys.argv) > 8 else 2
server = ("127.0.0.1", server_port)
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def address_of(i):
    return "127.%d.%d.%d" % (net, 1 + i // 250, 1 + i % 250)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
sock.bind(("0.0.0.0", 0))
sock.setblocking(False)
port = sock.getsockname()[1]

sent_by = [0] * address_count
cseq = [0] * address_count
nonce = [None] * address_count
codes = {}
answers = 0
sent = 0
index_of = {address_of(i): i for i in range(address_count)}


def message(i, n):
    address = address_of(i)
    call_id = "scan-%d-%s" % (i, address) if method == "REGISTER" else "flood-%d-%d@%s" % (n, i, address)
    cseq[i] += 1
    number = cseq[i] if method == "REGISTER" else 1
    uri = "sip:%s" % domain if method == "REGISTER" else "sip:%s@%s" % (user, domain)
    caller = user if method == "REGISTER" else "scan%d" % i
    lines = [
        "%s %s SIP/2.0" % (method, uri),
        "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%d-%d;rport" % (address, port, i, n),
        "From: <sip:%s@%s>;tag=s%d" % (caller, domain, i),
        "To: <sip:%s@%s>" % (user, domain),
        "Call-ID: %s" % call_id,
        "CSeq: %d %s" % (number, method),
        "Contact: <sip:%s@%s:%d>" % (caller, address, port),
        "Max-Forwards: 70",
        "User-Agent: load-phone/1.0",
    ]
    body = ""
    if method == "REGISTER":
        lines.append("Expires: 60")
        if nonce[i]:
            realm, value = nonce[i]
            response = md5("%s:%s:%s" % (md5("%s:%s:guess%d" % (user, realm, n)), value, md5("REGISTER:" + uri)))
            lines.append('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",'
                         'algorithm=MD5' % (user, realm, value, uri, response))
    else:
        body = ("v=0\r\no=- 1 1 IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
                "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n" % (address, address))
        lines.append("Content-Type: application/sdp")
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n" + body).encode()


def send_from(i, data):
    source = socket.inet_aton(address_of(i))
    info = struct.pack("=I4s4s", 0, source, b"\0\0\0\0")
    try:
        sock.sendmsg([data], [(socket.IPPROTO_IP, IP_PKTINFO, info)], 0, server)
        return True
    except (BlockingIOError, InterruptedError):
        return False


def drain():
    global answers
    while True:
        try:
            data, _, _, _ = sock.recvmsg(65535, 256)
        except (BlockingIOError, InterruptedError):
            return
        text = data.decode("utf-8", "replace")
        match = re.match(r"SIP/2\.0 (\d+)", text)
        if not match:
            continue
        answers += 1
        code = int(match.group(1))
        codes[code] = codes.get(code, 0) + 1
        if method != "REGISTER" or code != 401:
            continue
        via = re.search(r"\r\nVia: SIP/2\.0/UDP ([0-9.]+):", text)
        challenge = re.search(r'realm="([^"]*)",nonce="([^"]*)"', text)
        if via and challenge and via.group(1) in index_of:
            nonce[index_of[via.group(1)]] = (challenge.group(1), challenge.group(2))


start = time.monotonic()
end = start + seconds
started = False
n = 0
while True:
    now = time.monotonic()
    if now >= end:
        break
    due = int((now - start) * rate)
    while sent < due:
        i = n % address_count
        if not send_from(i, message(i, n)):
            break
        sent_by[i] += 1
        sent += 1
        n += 1
        if not started:
            open("%s-load.started" % method, "w").close()
            started = True
    drain()
    select.select([sock], [], [], 0.002)
# The last answers.
quiet_until = time.monotonic() + 3
while time.monotonic() < quiet_until:
    drain()
    select.select([sock], [], [], 0.05)
print("sent %d" % sent)
print("answers %d" % answers)
for code in sorted(codes):
    print("code %d %d" % (code, codes[code]))
print("addresses_with_10 %d" % sum(1 for c in sent_by if c >= 10))
print("seconds %.1f" % (time.monotonic() - start))
