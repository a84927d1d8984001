#!/usr/bin/env python3
"""A loopback HTTP or HTTPS server for the update and monitoring tests.

Usage: file_http_server.py FOLDER PORTFILE [CERTIFICATE KEY]

Serves the files of FOLDER (GET only, 404 for a missing file) on a free
port of 127.0.0.1, writes that port to PORTFILE once it listens, and ends
when the file PORTFILE.stop appears (or after 300 seconds). With a
certificate chain and its key (PEM files) it speaks HTTPS only."""
import http.server
import ssl
import sys
from loopback_peer import serve_until_stopped

folder, port_file = sys.argv[1], sys.argv[2]


class handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
serve_until_stopped(server, port_file)
