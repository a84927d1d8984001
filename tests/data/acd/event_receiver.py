# A web service that receives a queue's event pushes: it writes its port to
# the file named first, and the body of every POST (one line each, after a
# line with its Content-Type) to the file named second; it ends after the
# number of requests named third, when a file named as the first with
# "-stop" appended appears, or after two minutes.
import http.server
import os
import sys
import time


class Receiver(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(sys.argv[2], "ab") as out:
            out.write(("type " + self.headers.get("Content-Type", "") + "\n").encode())
            out.write(body + b"\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()
        self.server.received += 1

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Receiver)
server.received = 0
server.timeout = 1
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.monotonic() + 120
while (server.received < int(sys.argv[3]) and time.monotonic() < deadline
       and not os.path.exists(sys.argv[1] + "-stop")):
    server.handle_request()
