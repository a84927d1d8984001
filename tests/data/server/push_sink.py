# A stand-in for the push relay: prints "PORT <n>" once it listens, then
# one line "POST <path> <content type> <body>" per request, and answers 200.
import http.server
import sys


class Sink(http.server.BaseHTTPRequestHandler):
    # Keeps the connection, as a relay does: the client sends its next
    # request on it.
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        sys.stdout.write("POST %s %s %s\n" % (self.path, self.headers.get("Content-Type"), body))
        sys.stdout.flush()
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Sink)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
