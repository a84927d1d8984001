#!/usr/bin/python3
# A phone registering over TLS with digest authentication (MD5): REGISTER,
# the challenge, REGISTER with the answer. Prints the status code of each
# answer ("answer 401", "answer 200"), or "no answer" when the server
# closes or says nothing for 30 seconds. The server's certificate is taken
# as it is: the test is about the road, not about the certificate.
# Usage: tls_register.py <server TLS port> <user> <password> <domain>
import hashlib
import re
import socket
import ssl
import sys

port, user, password, domain = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
try:
    raw = socket.create_connection(("127.0.0.1", port), timeout=30)
    s = context.wrap_socket(raw, server_hostname=domain)
except OSError as e:
    print("no answer (%s)" % e)
    sys.exit(0)
local = "127.0.0.1:%d" % s.getsockname()[1]
uri = "sip:" + domain


def register(cseq, authorization):
    text = ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/TLS %s;branch=z9hG4bK-tlsreg%d\r\n"
            "From: <sip:%s@%s>;tag=t1\r\nTo: <sip:%s@%s>\r\nCall-ID: tls-register-%s\r\n"
            "CSeq: %d REGISTER\r\nContact: <sip:%s@%s;transport=tls>\r\nMax-Forwards: 70\r\n"
            "Expires: 60\r\n%sContent-Length: 0\r\n\r\n"
            % (uri, local, cseq, user, domain, user, domain, local, cseq, user, local,
               "Authorization: %s\r\n" % authorization if authorization else ""))
    s.sendall(text.encode())
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(4096)
            if not chunk:
                return None
            data += chunk
    except OSError:
        return None
    return data.decode(errors="replace")


first = register(1, None)
if first is None:
    print("no answer")
    sys.exit(0)
print("answer " + first[8:11])
realm = re.search(r'realm="([^"]*)"', first)
nonce = re.search(r'nonce="([^"]*)"', first)
if not realm or not nonce:
    sys.exit(0)
ha1 = hashlib.md5(("%s:%s:%s" % (user, realm.group(1), password)).encode()).hexdigest()
ha2 = hashlib.md5(("REGISTER:%s" % uri).encode()).hexdigest()
response = hashlib.md5(("%s:%s:%s" % (ha1, nonce.group(1), ha2)).encode()).hexdigest()
second = register(2, 'Digest username="%s",realm="%s",nonce="%s",uri="%s",response="%s",algorithm=MD5'
                  % (user, realm.group(1), nonce.group(1), uri, response))
print("answer " + second[8:11] if second else "no answer")
