# A web server for outbound-request tests: writes its port into the file
# named by the first argument once it listens, then answers every request
# with 201, two headers of its own and a body that repeats what it got
# (method, path, the "X-Test" header and the body). It ends when the file
# named by the second argument appears, or after ten minutes.
import http.server
import os
import sys
import time

port_file, stop_file = sys.argv[1], sys.argv[2]


class Answer(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        reply = ("%s %s %s %s" % (self.command, self.path, self.headers.get("X-Test"), body)).encode()
        self.send_response(201, "Made")
        self.send_header("X-Reply", "yes")
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = answer
    do_POST = answer
    do_PUT = answer

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
server.timeout = 0.5
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
deadline = time.monotonic() + 600
while not os.path.exists(stop_file) and time.monotonic() < deadline:
    server.handle_request()
