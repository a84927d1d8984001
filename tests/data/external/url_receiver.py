# A web service for the action-URL tests.
#
# Usage: url_receiver.py PORTFILE LOGFILE [silent | answer=TEXT]
#
# Listens on a free port of 127.0.0.1 and writes it to PORTFILE once it
# listens. Every request is appended to LOGFILE as one JSON line with its
# "method", "path", "headers" (names lower-cased) and "body", and answered
# 200 "ok" (or TEXT, as JSON when it starts with "{"). With "silent" it accepts connections and reads what comes but
# never answers (the request is still logged once its head has arrived).
# It ends when PORTFILE.stop appears, or after 300 seconds.
import http.server
import json
import os
import sys
import threading
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from loopback_peer import serve_until_stopped, wait_for_stop

port_file, log_file = sys.argv[1], sys.argv[2]
silent = len(sys.argv) > 3 and sys.argv[3] == "silent"
answer = sys.argv[3][len("answer="):] if len(sys.argv) > 3 and sys.argv[3].startswith("answer=") else "ok"
lock = threading.Lock()


class handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()},
                 "body": body.decode("utf-8", "replace")}
        with lock, open(log_file, "a") as out:
            out.write(json.dumps(entry) + "\n")
        if silent:
            wait_for_stop(port_file)
            self.close_connection = True
            return
        reply = answer.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if answer.startswith("{") else "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_DELETE = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
server.daemon_threads = True
serve_until_stopped(server, port_file)
