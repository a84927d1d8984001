# The OAuth provider and the Bearer-checking front of a Radicale CardDAV
# server, for the address-book synchronisation tests.
#
# Usage: carddav_proxy.py PORTFILE LOGFILE RADICALE_PORT USER PASSWORD CODE
#
# Listens on a free port of 127.0.0.1 and writes it to PORTFILE once it
# listens. POST /token is the token endpoint (RFC 6749): the authorization
# code CODE gives the access token "tok-1" and the refresh token
# "refresh-1"; that refresh token gives "tok-2"; anything else is answered
# 400 invalid_grant. Every other request must carry "Authorization: Bearer"
# with a token it gave (401 otherwise) and is passed to Radicale on
# 127.0.0.1:RADICALE_PORT as USER with PASSWORD (Basic), its answer passed
# back. Each request is logged as "METHOD PATH STATUS". It ends when
# PORTFILE.stop appears, or after 300 seconds.
import base64
import http.client
import http.server
import json
import os
import sys
import threading
import urllib.parse
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback_peer import serve_until_stopped

port_file, log_file, radicale_port, user, password, code = sys.argv[1:7]
tokens = set()
lock = threading.Lock()


def log(line):
    with lock, open(log_file, "a") as out:
        out.write(line + "\n")


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, body, content_type):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        log("%s %s %d" % (self.command, self.path, status))

    def token(self, body):
        form = urllib.parse.parse_qs(body.decode())
        grant = form.get("grant_type", [""])[0]
        answer = None
        if grant == "authorization_code" and form.get("code", [""])[0] == code and \
                form.get("client_id", [""])[0] and form.get("client_secret", [""])[0]:
            answer = {"access_token": "tok-1", "refresh_token": "refresh-1", "expires_in": 3600,
                      "token_type": "Bearer"}
        elif grant == "refresh_token" and form.get("refresh_token", [""])[0] == "refresh-1":
            answer = {"access_token": "tok-2", "expires_in": 3600, "token_type": "Bearer"}
        if answer is None:
            self.reply(400, b'{"error":"invalid_grant"}', "application/json")
            return
        with lock:
            tokens.add(answer["access_token"])
        self.reply(200, json.dumps(answer).encode(), "application/json")

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        if self.command == "POST" and self.path == "/token":
            self.token(body)
            return
        given = self.headers.get("Authorization", "")
        with lock:
            known = given.startswith("Bearer ") and given[7:] in tokens
        if not known:
            self.reply(401, b"", "text/plain")
            return
        headers = {"Authorization": "Basic " + base64.b64encode((user + ":" + password).encode()).decode()}
        for name in ("Depth", "Content-Type"):
            if self.headers.get(name) is not None:
                headers[name] = self.headers.get(name)
        server = http.client.HTTPConnection("127.0.0.1", int(radicale_port), timeout=30)
        server.request(self.command, self.path, body, headers)
        answer = server.getresponse()
        data = answer.read()
        self.reply(answer.status, data, answer.getheader("Content-Type", "text/plain"))

    do_GET = do_POST = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = handle_any

    def log_message(self, *args):
        pass


proxy = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
proxy.daemon_threads = True
serve_until_stopped(proxy, port_file)
