#!/usr/bin/env python3
"""A loopback HTTP/1.1 server with answers that ordinary servers do not
give, for the HTTP client tests. It binds 127.0.0.1 (or ::1 with --ipv6)
on a free port, prints the port on its first line, and serves connections
one after the other until it is killed (or for at most 120 seconds).

The request path picks the answer:
  /chunked    a chunked body in several chunks with an extension and a
              trailer
  /continue   "100 Continue" and the final answer in the same write
  /short      Content-Length 10 but only 4 bytes, then the connection closes
  /badchunk   a chunk size line that is not hexadecimal
  /close      a body with "Connection: close", then the connection closes
  /echo       the request as received (line, headers, body) as the body
  /count      the number of requests seen on this connection so far
"""
import socket
import sys
import time

family = socket.AF_INET6 if "--ipv6" in sys.argv else socket.AF_INET
host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
listener = socket.socket(family, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((host, 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
listener.settimeout(1.0)
deadline = time.time() + 120


def read_request(conn, buffer):
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            return None, b""
        buffer += data
    head, _, rest = buffer.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            return None, b""
        rest += data
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


def plain(body, extra=b""):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + extra +
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def serve(conn):
    buffer = b""
    count = 0
    while True:
        request, buffer = read_request(conn, buffer)
        if request is None:
            return
        count += 1
        path = request.split(b" ")[1].split(b"?")[0]
        if path == b"/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"7\r\nchunked\r\n1;ext=1\r\n \r\nA\r\nresponder!\r\n0\r\nX-Trailer: t\r\n\r\n")
        elif path == b"/continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n" + plain(b"after continue"))
        elif path == b"/short":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshor")
            return
        elif path == b"/badchunk":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n\r\n")
        elif path == b"/close":
            conn.sendall(plain(b"closing", b"Connection: close\r\n"))
            return
        elif path == b"/echo":
            conn.sendall(plain(request))
        elif path == b"/count":
            conn.sendall(plain(str(count).encode()))
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


while time.time() < deadline:
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        continue
    conn.settimeout(40)
    try:
        serve(conn)
    except OSError:
        pass
    conn.close()
