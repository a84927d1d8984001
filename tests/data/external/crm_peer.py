# A CRM partner SOAP service over HTTPS for the CRM link tests.
#
# Usage: crm_peer.py CERT KEY PORTFILE LOGFILE
#
# Serves TLS with the certificate and key given, on a free port of
# 127.0.0.1 that it writes to PORTFILE once it listens. Every request is
# appended to LOGFILE as one JSON line with its "method", "path", "headers"
# (names lower-cased) and "body". A "login" body is answered with a session
# and a server URL on this same service ("/services/Soap/u/34.0/org1"), a
# "create" body carrying that session with a created task, anything else
# with a SOAP fault. It ends when PORTFILE.stop appears, or after 300
# seconds.
import http.server
import json
import os
import ssl
import sys
import threading
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback_peer import serve_until_stopped

cert, key, port_file, log_file = sys.argv[1:5]
session = "SESSION-1234"
lock = threading.Lock()

envelope = ('<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope '
            'xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns="urn:partner.soap.sforce.com"><soapenv:Body>%s</soapenv:Body></soapenv:Envelope>')


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
        with lock, open(log_file, "a") as out:
            out.write(json.dumps(entry) + "\n")
        status = 200
        if ":login>" in body:
            server_url = "https://127.0.0.1:%d/services/Soap/u/34.0/org1" % self.server.server_address[1]
            reply = envelope % ("<loginResponse><result><serverUrl>%s</serverUrl><sessionId>%s</sessionId>"
                                "</result></loginResponse>" % (server_url, session))
        elif ":create>" in body and session in body:
            reply = envelope % ("<createResponse><result><id>00T000000000001</id><success>true</success>"
                                "</result></createResponse>")
        else:
            status = 500
            reply = envelope % ("<soapenv:Fault><faultcode>INVALID_SESSION_ID</faultcode>"
                                "<faultstring>INVALID_SESSION_ID: no session</faultstring></soapenv:Fault>")
        data = reply.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
serve_until_stopped(server, port_file)
