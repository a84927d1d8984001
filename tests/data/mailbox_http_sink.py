#!/usr/bin/env python3
"""An application that takes message-waiting POSTs: it binds a free port
of 127.0.0.1, writes the port to the file named first, and appends each
request (request line, headers, body) to the file named second, answering
200. It ends after two requests, or after 300 seconds."""
import socket
import sys
import time

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
listener.settimeout(1.0)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
import os
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.time() + 300
seen = 0
while seen < 2 and time.time() < deadline:
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        continue
    conn.settimeout(10.0)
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
        with open(sys.argv[2], "ab") as f:
            f.write(head + b"\r\n\r\n" + body + b"\r\n=====\r\n")
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    except (socket.timeout, OSError):
        pass
    conn.close()
    seen += 1
