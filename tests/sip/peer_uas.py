#!/usr/bin/python3
"""A far end on loopback UDP for the transaction tests.

Prints "PORT <n>" once it listens, then one line per message it receives
("INVITE auth=<none|ok|bad> branch=<b> cseq=<n>", "ACK branch=<b> cseq=<n>",
"200 cseq=<n>"), flushed at once. Scenarios:

  challenge   answers an INVITE without credentials with 407, checks the
              Proxy-Authorization digest of the next one (RFC 2617, user
              alice, password secret) and challenges it once more
  repeat-200  answers an INVITE with 200 and repeats the 200 once after the
              first ACK
  request     sends an INFO to the address given as second argument and
              sends it again, unchanged, once the first 200 came

Ends after 60 seconds without traffic.
"""
import hashlib
import re
import socket
import sys


def header(text, name):
    m = re.search(r"^" + name + r":\s*(.*?)\r$", text, re.M | re.I)
    return m.group(1) if m else ""


def all_headers(text, names):
    out = []
    for line in text.split("\r\n")[1:]:
        if not line:
            break
        key, _, value = line.partition(":")
        if key.strip().lower() in names:
            out.append(line)
    return out


def response(request, status, reason, extra=""):
    lines = ["SIP/2.0 %d %s" % (status, reason)]
    lines += all_headers(request, ("via", "v"))
    to = header(request, "To")
    if status > 100 and ";tag=" not in to:
        to += ";tag=peer1"
    lines += ["From: " + header(request, "From"), "To: " + to,
              "Call-ID: " + header(request, "Call-ID"), "CSeq: " + header(request, "CSeq")]
    if extra:
        lines.append(extra)
    lines += ["Content-Length: 0", "", ""]
    return "\r\n".join(lines).encode()


def branch(text):
    m = re.search(r"branch=([^;\r]*)", header(text, "Via"))
    return m.group(1) if m else ""


def digest_ok(value, method, password="secret"):
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', value))
    ha1 = hashlib.md5(("%s:%s:%s" % (params.get("username"), params.get("realm"), password)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, params.get("uri"))).encode()).hexdigest()
    if params.get("qop") == "auth":
        data = "%s:%s:%s:%s:auth:%s" % (ha1, params.get("nonce"), params.get("nc"), params.get("cnonce"), ha2)
    else:
        data = "%s:%s:%s" % (ha1, params.get("nonce"), ha2)
    return params.get("username") == "alice" and hashlib.md5(data.encode()).hexdigest() == params.get("response")


def main():
    scenario = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(60)
    print("PORT %d" % sock.getsockname()[1], flush=True)
    nonce = 0
    repeated = False
    info = b""
    if scenario == "request":
        host, port = sys.argv[2].rsplit(":", 1)
        me = "127.0.0.1:%d" % sock.getsockname()[1]
        info = ("INFO sip:100@%s SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK-peerinfo\r\n"
                "From: <sip:peer@%s>;tag=pt\r\nTo: <sip:100@%s>;tag=us\r\nCall-ID: peer-info-1\r\n"
                "CSeq: 5 INFO\r\nContent-Length: 0\r\n\r\n" % (sys.argv[2], me, me, sys.argv[2])).encode()
        sock.sendto(info, (host, int(port)))
    while True:
        try:
            data, source = sock.recvfrom(65535)
        except socket.timeout:
            return
        text = data.decode(errors="replace")
        start = text.split("\r\n", 1)[0]
        cseq = header(text, "CSeq").split(" ")[0]
        if start.startswith("INVITE "):
            auth = header(text, "Proxy-Authorization")
            state = "none" if not auth else ("ok" if digest_ok(auth, "INVITE") else "bad")
            print("INVITE auth=%s branch=%s cseq=%s" % (state, branch(text), cseq), flush=True)
            if scenario == "challenge":
                nonce += 1
                sock.sendto(response(text, 407, "Proxy Authentication Required",
                                     'Proxy-Authenticate: Digest realm="peer.test", nonce="n%d", qop="auth"'
                                     % nonce), source)
            elif scenario == "repeat-200":
                ok = response(text, 200, "OK", "Contact: <sip:bob@127.0.0.1:%d>" % sock.getsockname()[1])
                last_ok = ok
                sock.sendto(ok, source)
        elif start.startswith("ACK "):
            print("ACK branch=%s cseq=%s" % (branch(text), cseq), flush=True)
            if scenario == "repeat-200" and not repeated:
                repeated = True
                sock.sendto(last_ok, source)
        elif start.startswith("SIP/2.0 "):
            print("%s cseq=%s" % (start.split(" ")[1], cseq), flush=True)
            if scenario == "request" and not repeated:
                repeated = True
                sock.sendto(info, source)


if __name__ == "__main__":
    main()
