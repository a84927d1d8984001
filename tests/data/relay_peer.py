#!/usr/bin/python3
"""A stand-in for the outside mail relay: HTTPS on a loopback port.

Usage: relay_peer.py PORT_FILE RECORD_FILE CERT KEY MARKER STATUS[,STATUS...]
Answers the requests whose body holds MARKER with the statuses in turn (the
last one repeats), every other request with 200, and appends one line per
request to RECORD_FILE: "<status> <method> <path> <body>" (the body is JSON,
whose line breaks are escaped). The port goes to PORT_FILE once it listens. The server ends when PORT_FILE.stop appears
or after ten minutes, and then writes PORT_FILE.done.
"""
import http.server
import ssl
import sys
from loopback_peer import serve_until_stopped

port_file, record_file, cert, key, marker, statuses = sys.argv[1:7]
answers = [int(s) for s in statuses.split(",")]
served = [0]


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        text = body.decode("utf-8", "replace")
        status = 200
        if marker in text:
            status = answers[min(served[0], len(answers) - 1)]
            served[0] += 1
        with open(record_file, "a", encoding="utf-8", errors="replace") as f:
            f.write("%d %s %s %s\n" % (status, self.command, self.path, text.replace("\n", " ")))
        reply = b"{}"
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
serve_until_stopped(server, port_file, 600)
with open(port_file + ".done", "w") as f:
    f.write("done")
