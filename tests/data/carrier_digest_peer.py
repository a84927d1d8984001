#!/usr/bin/env python3
"""A carrier over UDP that challenges its customer the way carriers do, for
the system tests of a registering trunk:

  carrier_digest_peer.py ADDRESS PORT USER PASSWORD LOG [refresh|hold]

It listens on ADDRESS:PORT. Every REGISTER, INVITE and BYE that carries no
credentials is challenged with a nonce of its own and qop "auth,auth-int"
(and an opaque): REGISTER and BYE with 401 WWW-Authenticate, INVITE with
407 Proxy-Authenticate. A request that carries credentials has them
checked against USER and PASSWORD (RFC 2617 with qop, the nonce counts of
one nonce rising); a wrong answer gets 403. A REGISTER is granted 3600
seconds. An INVITE is answered 200 with an SDP offer of PCMA at a port of
its own; after the ACK the carrier changes its media port with a
re-INVITE, refreshes the session with a re-INVITE without an offer
(answered in its ACK) and with an UPDATE without a body; it counts the
RTP that reaches each of its two media ports. A BYE whose credentials
pass ends the call.

With "refresh" it takes no call: it grants 20 seconds, so that the customer
refreshes early, names the nonce of the next request in the first grant
(Authentication-Info nextnonce), takes the first refresh on that nonce, answers the
second with a new challenge that says the old nonce is stale, and stops
after the fourth registration.

With "hold" it takes no call either: it keeps its answer to the first
REGISTER whose credentials pass ("holding REGISTER") until the file
LOG.release exists, notes any other REGISTER that reaches it meanwhile
("overlapping REGISTER"; a retransmission of the held one is none), and
stops after the second registration.

Each step is a line in LOG (written as it happens, for the test to wait
on): "registered nc=N", "invite nc=N", "acked", "reinvite answered",
"bye nc=N", "refused <method> <why>", and "sent <method> <reason>" or
"got <first line>" for every message, the whole message after
"message:" lines. It stops after the BYE or after 120 seconds.
"""
import hashlib
import os
import random
import re
import select
import socket
import sys
import time

address, port, user, password, log_path = (sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
refresh = len(sys.argv) > 6 and sys.argv[6] == "refresh"
hold = len(sys.argv) > 6 and sys.argv[6] == "hold"
held = None  # (request, source, answer) of the held REGISTER
registrations = 0
next_nonce = None
deadline = time.time() + 120
log = open(log_path, "a")
realm = "carrier.example"
opaque = "5ccc069c403ebaf9f0171e9517f40e41"
nonces = {}  # nonce -> last nc seen (int)


def note(line):
    log.write(line + "\n")
    log.flush()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def headers(message):
    head = message.split("\r\n\r\n", 1)[0].split("\r\n")
    out = []
    for line in head[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            out.append((name.strip().lower(), value.strip()))
    return head[0], out


def header(message, name):
    for n, v in headers(message)[1]:
        if n == name.lower():
            return v
    return ""


def params(value):
    out = {}
    for m in re.finditer(r'([A-Za-z-]+)=("([^"]*)"|[^,\s]*)', value):
        out[m.group(1).lower()] = m.group(3) if m.group(3) is not None else m.group(2)
    return out


def first_line(message):
    return message.split("\r\n", 1)[0]


def new_nonce():
    nonce = "%032x" % random.getrandbits(128)
    nonces[nonce] = 0
    return nonce


def check(message, method, name):
    """None when the credentials pass, else why not; the nc as well."""
    value = header(message, name)
    if not value:
        return "none", 0
    p = params(value)
    if p.get("username") != user or p.get("realm") != realm:
        return "user or realm " + value, 0
    nonce = p.get("nonce", "")
    if nonce not in nonces:
        return "unknown nonce", 0
    if p.get("opaque") != opaque:
        return "opaque " + str(p.get("opaque")), 0
    if p.get("qop") != "auth":
        return "qop " + str(p.get("qop")), 0
    nc = int(p.get("nc", "0"), 16)
    if nc <= nonces[nonce]:
        return "nc %d not above %d" % (nc, nonces[nonce]), nc
    ha1 = md5("%s:%s:%s" % (user, realm, password))
    ha2 = md5("%s:%s" % (method, p.get("uri", "")))
    expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, p.get("nc", ""), p.get("cnonce", ""), ha2))
    if expected != p.get("response"):
        return "digest", nc
    nonces[nonce] = nc
    return None, nc


sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.bind((address, port))
media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
media.bind((address, 0))
media_port = media.getsockname()[1]
media2 = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
media2.bind((address, 0))
media2_port = media2.getsockname()[1]
note("listening")


def send(text, to):
    sock.sendto(text.encode(), to)
    note("sent " + text.split("\r\n", 1)[0])
    note("message:\n" + text)


def answer(request, status, extra="", body="", to_tag="carrier1"):
    lines = ["SIP/2.0 " + status]
    for n, v in headers(request)[1]:
        if n in ("via", "from", "call-id", "cseq"):
            lines.append(n.capitalize() + ": " + v)
        elif n == "to":
            lines.append("To: " + v + ("" if "tag=" in v or not to_tag else ";tag=" + to_tag))
    if first_line(request).startswith("REGISTER"):
        if status.startswith("200"):
            lines.append("Contact: " + header(request, "contact"))
    else:
        lines.append("Contact: <sip:carrier@%s:%d>" % (address, port))
    if extra:
        lines.append(extra)
    if body:
        lines.append("Content-Type: application/sdp")
    lines.append("Content-Length: %d" % len(body))
    return "\r\n".join(lines) + "\r\n\r\n" + body


def sdp(media_port, version):
    return ("v=0\r\no=carrier 1 %d IN IP4 %s\r\ns=-\r\nc=IN IP4 %s\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n" % (version, address, address, media_port))


def challenge(request, method, to, stale=False):
    kind = "407 Proxy Authentication Required" if method == "INVITE" else "401 Unauthorized"
    name = "Proxy-Authenticate" if method == "INVITE" else "WWW-Authenticate"
    send(answer(request, kind, '%s: Digest realm="%s", nonce="%s", opaque="%s", qop="auth,auth-int", '
                'algorithm=MD5%s' % (name, realm, new_nonce(), opaque, ", stale=true" if stale else "")), to)


def in_dialog(method, number, response=None, body=""):
    """A request of the carrier in the call; an ACK takes the To of the
    response it acknowledges."""
    return ("%s %s SIP/2.0\r\nVia: SIP/2.0/UDP %s:%d;branch=z9hG4bK-%s%d\r\nFrom: %s\r\nTo: %s\r\n"
            "Call-ID: %s\r\nCSeq: %d %s\r\nMax-Forwards: 70\r\nContact: <sip:carrier@%s:%d>\r\n%s"
            "Content-Length: %d\r\n\r\n%s"
            % (method, dialog["target"], address, port, method.lower(), random.getrandbits(24),
               header(response, "from") if response else dialog["to"],
               header(response, "to") if response else dialog["from"], dialog["call_id"], number, method,
               address, port, "Content-Type: application/sdp\r\n" if body else "", len(body), body))


refreshed = -1  # packets at the second port when the UPDATE was answered
dialog = None  # (call-id, their from, our to, their contact, their via-less address)
reinvite_sent = False
media_counts = {media: 0, media2: 0}
media_moved = 0  # packets at the first port after the re-INVITE's answer
while time.time() < deadline:
    wait = 0.1 if held and held[2] is None else max(0.1, deadline - time.time())
    ready, _, _ = select.select([sock, media, media2], [], [], wait)
    if held and held[2] is None and os.path.exists(log_path + ".release"):
        held = (held[0], held[1], answer(held[0], "200 OK", "Expires: 3600"))
        send(held[2], held[1])
        registrations += 1
        note("registered held")
    if not ready:
        continue
    for m in (media, media2):
        if m in ready:
            m.recvfrom(65536)
            media_counts[m] += 1
    if sock not in ready:
        continue
    data, source = sock.recvfrom(65536)
    text = data.decode(errors="replace")
    first, _ = headers(text)
    note("got " + first)
    note("message:\n" + text)
    if first.startswith("SIP/2.0"):
        cseq = header(text, "cseq")
        if first.startswith("SIP/2.0 200") and dialog and cseq == "2 INVITE":
            note("reinvite answered; audio so far %d" % media_counts[media])
            send(in_dialog("ACK", 2, text), dialog["source"])
            # The session refresh of many carriers: a re-INVITE without an
            # offer, answered in the ACK.
            send(in_dialog("INVITE", 3), dialog["source"])
        elif first.startswith("SIP/2.0 200") and dialog and cseq == "3 INVITE":
            offer = text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else ""
            note("refresh answered with %s" % ("an offer" if "m=audio" in offer else "no offer"))
            send(in_dialog("ACK", 3, text, sdp(media2_port, 4)), dialog["source"])
            send(in_dialog("UPDATE", 4), dialog["source"])
        elif first.startswith("SIP/2.0 200") and dialog and cseq == "4 UPDATE":
            note("update answered")
            refreshed = media_counts[media2]
        elif not first.startswith("SIP/2.0 1"):
            note("refused " + cseq + " " + first)
        continue
    method = first.split(" ", 1)[0]
    if method == "REGISTER" and held:
        if header(text, "cseq") == header(held[0], "cseq"):
            if held[2] is not None:
                send(held[2], source)
            continue
        if held[2] is None:
            note("overlapping REGISTER")
    if method in ("REGISTER", "INVITE", "BYE"):
        if method == "INVITE" and header(text, "to") and "tag=" in header(text, "to"):
            send(answer(text, "200 OK", body=sdp(media2_port, 3)), source)
            continue
        name = "Proxy-Authorization" if method == "INVITE" else "Authorization"
        why, nc = check(text, method, name)
        if why == "none" or why == "unknown nonce":
            challenge(text, method, source)
            continue
        if why:
            note("refused %s %s" % (method, why))
            send(answer(text, "403 Forbidden"), source)
            continue
        if method == "REGISTER" and refresh and registrations == 2:
            registrations += 1
            note("stale nonce")
            challenge(text, method, source, True)
            continue
        if method == "REGISTER" and refresh and registrations == 1 and params(header(text, name)).get("nonce") != next_nonce:
            note("refused REGISTER without the next nonce")
            send(answer(text, "403 Forbidden"), source)
            continue
        if method == "REGISTER" and hold and not held:
            held = (text, source, None)
            note("holding REGISTER nc=%d" % nc)
            continue
        if method == "REGISTER":
            registrations += 1
            extra = "Expires: %d" % (20 if refresh else 3600)
            if refresh and registrations == 1:
                # The next request is to take this nonce (RFC 2617 3.2.3).
                next_nonce = new_nonce()
                extra += ('\r\nAuthentication-Info: qop=auth, rspauth="00000000000000000000000000000000", '
                          'cnonce="%s", nc=%s, nextnonce="%s"' % (params(header(text, name)).get("cnonce"),
                                                                   params(header(text, name)).get("nc"), next_nonce))
            send(answer(text, "200 OK", extra), source)
            note("registered nc=%d" % nc)
            if (refresh and registrations == 4) or (hold and registrations == 2):
                break
        elif method == "INVITE":
            contact = re.search(r"<([^>]*)>", header(text, "contact"))
            dialog = {"call_id": header(text, "call-id"), "from": header(text, "from"),
                      "to": header(text, "to") + ";tag=carrier1", "source": source,
                      "target": contact.group(1) if contact else first.split(" ")[1]}
            send(answer(text, "200 OK", body=sdp(media_port, 1)), source)
            note("invite nc=%d" % nc)
        else:
            send(answer(text, "200 OK"), source)
            note("bye nc=%d" % nc)
            if reinvite_sent:
                note("audio to the first port %d, to the second %d, after the refresh %d"
                     % (media_counts[media], media_counts[media2], media_counts[media2] - refreshed))
            break
        continue
    if method == "ACK":
        if dialog and not reinvite_sent:
            note("acked")
            reinvite_sent = True
            reinvite = in_dialog("INVITE", 2, None, sdp(media2_port, 2))
            send(reinvite, dialog["source"])
        continue
    if method != "ACK":
        send(answer(text, "200 OK"), source)
