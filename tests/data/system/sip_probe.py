#!/usr/bin/python3
# One keep-alive NOTIFY with the Call-ID given to the server; prints "answered N" with
# the status code once an answer comes (30 s at most, resent every second).
# Usage: sip_probe.py <server port> <call-id>
import socket
import sys

server = ("127.0.0.1", int(sys.argv[1]))
call_id = sys.argv[2]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
port = sock.getsockname()[1]
text = ("NOTIFY sip:probe@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s;rport\r\n"
        "From: <sip:probe@127.0.0.1>;tag=probe\r\nTo: <sip:probe@127.0.0.1>\r\n"
        "Call-ID: %s\r\nCSeq: 1 NOTIFY\r\nEvent: keep-alive\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
        % (port, call_id, call_id))
sock.settimeout(1.0)
for _ in range(30):
    sock.sendto(text.encode(), server)
    try:
        data = sock.recv(65535).decode("utf-8", "replace")
    except socket.timeout:
        continue
    if data.startswith("SIP/2.0 "):
        print("answered %s" % data[8:11])
        break
