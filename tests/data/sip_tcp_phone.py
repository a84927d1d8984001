#!/usr/bin/env python3
"""A phone that registers over TCP, answers one call and then drops the
connection it registered over, for the system tests of requests inside a
dialog whose connection has gone.

  sip_tcp_phone.py SERVER_PORT USER PASSWORD DOMAIN LOG MODE

It listens on a free TCP port of 127.0.0.1 and names that port in its
Contact; it registers over a connection of its own to the server's port
(digest authentication, MD5), answers the first INVITE with 200 (its
Contact again) and waits for the ACK. Then, with MODE "answer", it closes
the registration connection and keeps listening: the first BYE that comes
over a new connection is answered with 200. With MODE "gone" it stops
listening first and then closes the registration connection, so nothing
answers on its Contact any more.

Each step is a line in LOG (written as it happens, for the test to wait
on): "contact-port N", "registered", "invite", "acked", "closed", and
(answer) "bye <request line>", "bye answered". Every request it does not
expect inside the call is answered 200 as well. It gives up after 120
seconds (exit status 1), or at once on an answer it cannot use.
"""
import hashlib
import re
import select
import socket
import sys
import time

server_port, user, password, domain, log_path, mode = (
    int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6])
deadline = time.time() + 120
log = open(log_path, "a")


def note(line):
    log.write(line + "\n")
    log.flush()


def fail(why):
    note("failed: " + why)
    sys.exit(1)


class stream:
    """One TCP connection and the bytes read from it not yet taken."""

    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self.eof = False

    def message(self):
        """A whole message off the front of the buffer, or None."""
        end = self.data.find(b"\r\n\r\n")
        if end < 0:
            return None
        head = self.data[:end].decode(errors="replace")
        length = 0
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() in ("content-length", "l"):
                length = int(value.strip() or "0")
        if len(self.data) < end + 4 + length:
            return None
        self.data = self.data[end + 4 + length:]
        return head

    def read(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            self.eof = True
        self.data += chunk

    def send(self, text):
        self.sock.sendall(text.encode())


def headers(head, name):
    """Every value of the header (full or compact name given in a tuple)."""
    names = name if isinstance(name, tuple) else (name,)
    found = []
    for line in head.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() in names:
            found.append(value.strip())
    return found


def header(head, name):
    values = headers(head, name)
    return values[0] if values else ""


def answer(head, code, reason, extra="", body=""):
    lines = ["SIP/2.0 %d %s" % (code, reason)]
    for via in headers(head, ("via", "v")):
        lines.append("Via: " + via)
    for route in headers(head, "record-route"):
        lines.append("Record-Route: " + route)
    lines.append("From: " + header(head, ("from", "f")))
    to = header(head, ("to", "t"))
    if ";tag=" not in to:
        to += ";tag=b-phone-1"
    lines.append("To: " + to)
    lines.append("Call-ID: " + header(head, ("call-id", "i")))
    lines.append("CSeq: " + header(head, "cseq"))
    if extra:
        lines.append(extra)
    lines.append("Content-Length: %d" % len(body.encode()))
    return "\r\n".join(lines) + "\r\n\r\n" + body


def next_message(streams, listener):
    """(stream, message) of the next whole message on any of the streams;
    a connection the listener accepts joins them. (stream, None) when one
    of them ends."""
    while True:
        for s in streams:
            m = s.message()
            if m is not None:
                return s, m
            if s.eof:
                return s, None
        left = deadline - time.time()
        if left <= 0:
            fail("time is up")
        waiting = [s.sock for s in streams] + ([listener] if listener else [])
        ready, _, _ = select.select(waiting, [], [], left)
        for sock in ready:
            if sock is listener:
                accepted, peer = listener.accept()
                note("accepted from %s:%d" % peer)
                streams.append(stream(accepted))
            else:
                for s in streams:
                    if s.sock is sock:
                        s.read()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
contact_port = listener.getsockname()[1]
contact = "<sip:%s@127.0.0.1:%d;transport=tcp>" % (user, contact_port)
media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
media.bind(("127.0.0.1", 0))
media_port = media.getsockname()[1]
note("contact-port %d" % contact_port)

registration = stream(socket.create_connection(("127.0.0.1", server_port), timeout=30))
registration.sock.settimeout(None)
local = "127.0.0.1:%d" % registration.sock.getsockname()[1]
uri = "sip:%s" % domain


def register(cseq, authorization):
    registration.send(
        "REGISTER %s SIP/2.0\r\nVia: SIP/2.0/TCP %s;branch=z9hG4bK-reg-%d;rport\r\n"
        "From: <sip:%s@%s>;tag=b-reg\r\nTo: <sip:%s@%s>\r\nCall-ID: b-register@%s\r\n"
        "CSeq: %d REGISTER\r\nContact: %s\r\n%sMax-Forwards: 70\r\nExpires: 300\r\n"
        "Content-Length: 0\r\n\r\n"
        % (uri, local, cseq, user, domain, user, domain, local, cseq, contact, authorization))


register(1, "")
streams = [registration]
_, challenge = next_message(streams, None)
if challenge is None or not challenge.startswith("SIP/2.0 401"):
    fail("no challenge: %r" % challenge)
fields = dict(re.findall(r'(\w+)="?([^",]*)"?', header(challenge, "www-authenticate").partition(" ")[2]))
ha1 = hashlib.md5(("%s:%s:%s" % (user, fields.get("realm", ""), password)).encode()).hexdigest()
ha2 = hashlib.md5(("REGISTER:%s" % uri).encode()).hexdigest()
nonce = fields.get("nonce", "")
digest = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (
    user, fields.get("realm", ""), nonce, uri)
if "auth" in fields.get("qop", "").split(","):
    cnonce = "0a4f113b"
    response = hashlib.md5(("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2)).encode()).hexdigest()
    digest += ', qop=auth, nc=00000001, cnonce="%s", response="%s"' % (cnonce, response)
else:
    digest += ', response="%s"' % hashlib.md5(("%s:%s:%s" % (ha1, nonce, ha2)).encode()).hexdigest()
if "opaque" in fields:
    digest += ', opaque="%s"' % fields["opaque"]
register(2, "Authorization: %s\r\n" % digest)
_, registered = next_message(streams, None)
if registered is None or not registered.startswith("SIP/2.0 200"):
    fail("not registered: %r" % registered)
note("registered")

# The call: the INVITE is answered at once, the ACK ends the set-up.
sdp = ("v=0\r\no=b 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
       "m=audio %d RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n" % media_port)
while True:
    s, m = next_message(streams, listener)
    if m is None:
        fail("a connection closed before the call was set up")
    method = m.split(" ", 1)[0]
    if method == "INVITE":
        note("invite")
        s.send(answer(m, 200, "OK", "Contact: %s\r\nContent-Type: application/sdp" % contact, sdp))
    elif method == "ACK":
        note("acked")
        break
    elif not m.startswith("SIP/2.0"):
        s.send(answer(m, 200, "OK"))

if mode == "gone":
    listener.close()
    listener = None
registration.sock.close()
streams.remove(registration)
note("closed")
if mode == "gone":
    sys.exit(0)

while True:
    s, m = next_message(streams, listener)
    if m is None:
        streams.remove(s)
        continue
    if m.startswith("SIP/2.0"):
        continue
    s.send(answer(m, 200, "OK"))
    if m.startswith("BYE "):
        note("bye " + m.split("\r\n", 1)[0])
        note("bye answered")
        sys.exit(0)
