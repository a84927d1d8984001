# An application server for IVR nodes: it writes its port to the file named
# first and appends the SOAPAction header and body of every POST to the file
# named second; the third argument is its answer: "dest:<number>" an
# IVROutput naming that destination, "wav:<prompts>" one naming prompts to
# play, "status:<code>" a bare status. It ends after the number of requests
# named fourth, when a file named as the first with "-stop" appended
# appears, or after two minutes.
import http.server
import os
import sys
import time
from xml.sax.saxutils import escape


class Service(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(sys.argv[2], "ab") as out:
            out.write(("SOAPAction: " + self.headers.get("SOAPAction", "") + "\n").encode())
            out.write(body + b"\n")
        kind, _, value = sys.argv[3].partition(":")
        if kind == "status":
            self.send_response(int(value))
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            element = "Destination" if kind == "dest" else "WavFile"
            answer = ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/">'
                      "<soap:Body><IVROutput><%s>%s</%s></IVROutput></soap:Body></soap:Envelope>"
                      % (element, escape(value), element)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
        self.server.received += 1

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Service)
server.received = 0
server.timeout = 1
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.monotonic() + 120
while (server.received < int(sys.argv[4]) and time.monotonic() < deadline
       and not os.path.exists(sys.argv[1] + "-stop")):
    server.handle_request()
