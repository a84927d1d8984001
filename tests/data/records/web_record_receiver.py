# A web service for call records: it writes its port to the file named
# first; for each JSON record it appends the Authorization header and the
# body to the file named second and answers with an "upload" list that
# asks for the files named in the third argument (blank-separated) at its
# own address; each upload it receives is stored as upload-<n>.bin with
# its path in uploads.txt. It ends when a file named as the first with
# "-stop" appended appears, or after five minutes.
import http.server
import json
import os
import sys
import threading
import time


class Receiver(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    lock = threading.Lock()
    uploads = 0

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        answer = b""
        with Receiver.lock:
            if self.headers.get("Content-Type", "") == "application/json":
                with open(sys.argv[2], "ab") as out:
                    out.write(("auth " + self.headers.get("Authorization", "") + "\n").encode())
                    out.write(body + b"\n")
                port = self.server.server_address[1]
                wanted = sys.argv[3].split()
                answer = json.dumps({"upload": [
                    {"file": name, "url": "http://127.0.0.1:%d/up/%d" % (port, n)}
                    for n, name in enumerate(wanted)]}).encode()
            else:
                Receiver.uploads += 1
                with open("upload-%d.bin" % Receiver.uploads, "wb") as out:
                    out.write(body)
                with open("uploads.txt", "a") as out:
                    out.write("%s %s %d %s\n" % (self.path, self.headers.get("Content-Type", ""),
                                                 Receiver.uploads, self.headers.get("Authorization", "")))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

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
