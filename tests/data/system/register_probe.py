#!/usr/bin/python3
# REGISTERs without credentials, as a scanner sends them, from one socket of
# SOURCE (on PORT, 0 for any), one after the other: each waits up to WAIT
# seconds for its answer. Prints "answered K of N" and the codes in order
# ("codes 401 401 ... -"), "-" for a request that got no answer.
# Usage: register_probe.py <server port> <source> <port> <count> <wait> [user]
import random
import socket
import sys

server = ("127.0.0.1", int(sys.argv[1]))
source, source_port, count, wait = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
user = sys.argv[6] if len(sys.argv) > 6 else "40"
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind((source, source_port))
port = sock.getsockname()[1]
sock.settimeout(wait)
call_id = "probe-%x@%s" % (random.getrandbits(48), source)
codes = []
for i in range(count):
    branch = "z9hG4bK-probe-%x" % random.getrandbits(48)
    text = ("REGISTER sip:example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %s:%d;branch=%s;rport\r\n"
            "From: <sip:%s@example.com>;tag=p%d\r\nTo: <sip:%s@example.com>\r\n"
            "Call-ID: %s\r\nCSeq: %d REGISTER\r\nContact: <sip:%s@%s:%d>\r\n"
            "Expires: 300\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
            % (source, port, branch, user, i, user, call_id, i + 1, user, source, port))
    sock.sendto(text.encode(), server)
    code = "-"
    try:
        while True:
            data = sock.recv(65535).decode("utf-8", "replace")
            if data.startswith("SIP/2.0 ") and branch in data:
                code = data[8:11]
                break
    except socket.timeout:
        pass
    codes.append(code)
print("answered %d of %d" % (sum(1 for c in codes if c != "-"), count))
print("codes " + " ".join(codes))
