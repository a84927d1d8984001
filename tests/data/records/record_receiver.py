# A web service that receives call records: it writes its port to the file
# named first, and the body of every POST (after a line with its
# Content-Type) to the file named second. It keeps connections open
# (HTTP/1.1), as a record service that sees many calls does, and ends when
# a file named as the first with "-stop" appended appears, or after five
# minutes.
import http.server
import os
import sys
import threading
import time


class Receiver(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with Receiver.lock, open(sys.argv[2], "ab") as out:
            out.write(("type " + self.headers.get("Content-Type", "") + "\n").encode())
            out.write(body + b"\n")
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.monotonic() + 300
while time.monotonic() < deadline and not os.path.exists(sys.argv[1] + "-stop"):
    time.sleep(0.2)
server.shutdown()
