#!/usr/bin/python3
# Asks the server the same questions for an account that exists and for one
# that does not, and prints what each answer shows a scanner: for REGISTER,
# INVITE and SUBSCRIBE (From equal to To), the answer without credentials
# and the answer to credentials with a wrong password, one line each:
#   <method> <step> <existing|missing> <code> <reason> | <headers>
# The headers are every header but those that echo the request (Via,
# Call-ID, CSeq), with tags, nonces and the user name masked, sorted by name.
# Usage: sip_answers.py <server port> <domain> <existing user> <missing user>
import hashlib
import random
import re
import socket
import sys
import time

server_port = int(sys.argv[1])
domain = sys.argv[2]
users = {"existing": sys.argv[3], "missing": sys.argv[4]}
server = ("127.0.0.1", server_port)


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def request(sock, method, uri, user, call_id, cseq, from_tag, extra):
    port = sock.getsockname()[1]
    branch = "z9hG4bK-%08x" % random.getrandbits(32)
    lines = [
        "%s %s SIP/2.0" % (method, uri),
        "Via: SIP/2.0/UDP 127.0.0.1:%d;branch=%s;rport" % (port, branch),
        "From: <sip:%s@%s>;tag=%s" % (user, domain, from_tag),
        "To: <sip:%s@%s>" % (user, domain),
        "Call-ID: %s" % call_id,
        "CSeq: %d %s" % (cseq, method),
        "Contact: <sip:%s@127.0.0.1:%d>" % (user, port),
        "Max-Forwards: 70",
        "User-Agent: answer-probe",
    ] + extra
    body = ""
    if method == "INVITE":
        body = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n")
        lines.append("Content-Type: application/sdp")
    if method == "SUBSCRIBE":
        lines += ["Event: message-summary", "Expires: 60"]
    if method == "REGISTER":
        lines.append("Expires: 60")
    lines.append("Content-Length: %d" % len(body))
    sock.sendto(("\r\n".join(lines) + "\r\n\r\n" + body).encode(), server)
    return branch


def final_answer(sock, cseq, method):
    end = time.time() + 30
    while time.time() < end:
        sock.settimeout(max(0.1, end - time.time()))
        try:
            data = sock.recv(65535).decode("utf-8", "replace")
        except socket.timeout:
            break
        head = data.split("\r\n\r\n", 1)[0].split("\r\n")
        match = re.match(r"SIP/2\.0 (\d+) (.*)", head[0])
        if not match:
            continue
        headers = []
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
        got_cseq = [v for n, v in headers if n.lower() == "cseq"]
        if not got_cseq or got_cseq[0] != "%d %s" % (cseq, method):
            continue
        code = int(match.group(1))
        if code < 200:
            continue
        return code, match.group(2), headers
    return 0, "none", []


def masked(headers, user):
    out = []
    for name, value in headers:
        if name.lower() in ("via", "call-id", "cseq"):
            continue
        value = re.sub(r";tag=[^;>\s]*", ";tag=T", value)
        value = re.sub(r'nonce="[^"]*"', 'nonce="N"', value)
        value = value.replace("sip:%s@" % user, "sip:USER@")
        out.append("%s: %s" % (name, value))
    return sorted(out)


def run(method, kind):
    user = users[kind]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    uri = "sip:%s" % domain if method == "REGISTER" else "sip:%s@%s" % (user, domain)
    call_id = "answers-%s-%s-%08x" % (method.lower(), kind, random.getrandbits(32))
    from_tag = "%08x" % random.getrandbits(32)
    answers = []
    request(sock, method, uri, user, call_id, 1, from_tag, [])
    code, reason, headers = final_answer(sock, 1, method)
    answers.append((code, reason, headers))
    challenge = [v for n, v in headers if n.lower() == "www-authenticate"]
    if method == "INVITE" and code >= 300:
        ack(sock, uri, user, call_id, 1, from_tag, headers)
    if challenge:
        realm = re.search(r'realm="([^"]*)"', challenge[0]).group(1)
        nonce = re.search(r'nonce="([^"]*)"', challenge[0]).group(1)
        response = md5("%s:%s:%s" % (md5("%s:%s:%s" % (user, realm, "wrong-guess")), nonce,
                                     md5("%s:%s" % (method, uri))))
        authorization = ('Authorization: Digest username="%s",realm="%s",nonce="%s",uri="%s",'
                         'response="%s",algorithm=MD5' % (user, realm, nonce, uri, response))
        request(sock, method, uri, user, call_id, 2, from_tag, [authorization])
        code, reason, headers = final_answer(sock, 2, method)
        answers.append((code, reason, headers))
        if method == "INVITE" and code >= 300:
            ack(sock, uri, user, call_id, 2, from_tag, headers)
    sock.close()
    for step, (code, reason, headers) in enumerate(answers):
        print("%s %d %s %d %s | %s" % (method, step + 1, kind, code, reason, " / ".join(masked(headers, user))))
    sys.stdout.flush()


def ack(sock, uri, user, call_id, cseq, from_tag, headers):
    # The ACK of a refused INVITE ends its retransmissions.
    to = [v for n, v in headers if n.lower() == "to"]
    via = [v for n, v in headers if n.lower() == "via"]
    lines = [
        "ACK %s SIP/2.0" % uri,
        "Via: %s" % (via[0] if via else "SIP/2.0/UDP 127.0.0.1"),
        "From: <sip:%s@%s>;tag=%s" % (user, domain, from_tag),
        "To: %s" % (to[0] if to else "<sip:%s@%s>" % (user, domain)),
        "Call-ID: %s" % call_id,
        "CSeq: %d ACK" % cseq,
        "Max-Forwards: 70",
        "Content-Length: 0",
    ]
    sock.sendto(("\r\n".join(lines) + "\r\n\r\n").encode(), server)


for method in ("REGISTER", "INVITE", "SUBSCRIBE"):
    for kind in ("existing", "missing"):
        run(method, kind)
