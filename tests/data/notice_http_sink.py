#!/usr/bin/env python3
"""A web service for the notices: it binds a free port of 127.0.0.1,
writes the port to the file named first, and appends each request (request
line, headers, body) to the file named second, followed by a line of five
"=". Each request is answered with the status of the third argument and,
for a 2xx status, the bytes of the file named fourth (may be "-" for an
empty body); a comma-separated list of statuses answers the requests in
turn, the last repeating. It ends after the number of requests of the
fifth argument, when a file named as the first with ".stop" appended
appears, or after 300 seconds."""
import os
import socket
import sys
import time

port_file, record_file, statuses, body_file, count = sys.argv[1:6]
statuses = [int(s) for s in statuses.split(",")]
file_body = b""
if body_file != "-":
    with open(body_file, "rb") as f:
        file_body = f.read()

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
listener.settimeout(1.0)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
deadline = time.time() + 300
seen = 0
while seen < int(count) and time.time() < deadline and not os.path.exists(port_file + ".stop"):
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        continue
    conn.settimeout(30.0)
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip() or b"0")
        while len(body) < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            body += chunk
        with open(record_file, "ab") as f:
            f.write(head + b"\r\n\r\n" + body + b"\r\n=====\r\n")
        status = statuses[min(seen, len(statuses) - 1)]
        answer_body = file_body if 200 <= status <= 299 else b""
        reason = b"OK" if 200 <= status <= 299 else b"Internal Server Error"
        conn.sendall(b"HTTP/1.1 " + str(status).encode() + b" " + reason + b"\r\nContent-Length: " +
                     str(len(answer_body)).encode() + b"\r\nConnection: close\r\n\r\n" + answer_body)
    except (socket.timeout, OSError):
        pass
    conn.close()
    seen += 1
