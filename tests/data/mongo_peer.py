#!/usr/bin/python3
"""A MongoDB wire-protocol peer on a loopback port for the MongoDB client tests.

Usage: mongo_peer.py PORT_FILE RECORD_FILE [option ...]
It reads OP_QUERY messages (opcode 2004) and answers each with an OP_REPLY
(opcode 1) whose response-to is the request's id and whose one document is
{"ok": 1, "n": 1}. Options change the answers:
  close-first     the first connection's first request is read and the
                  connection closed without an answer
  byte-by-byte    each reply goes out one byte per write
  other-first     each reply follows a message of another opcode (2013)
  unknown-first   each reply follows an OP_REPLY whose response-to names
                  a request that was never sent (the request's id + 1000)
  bad-length      the first request is answered with a length field of 8
  truncated       the first request is answered with a header that promises
                  100 bytes, 30 bytes of it, and the connection closes
  port=N          listen on port N instead of a free one
The port goes to PORT_FILE once the server listens. Each connection appends
"connection" to RECORD_FILE and each request "query id=ID collection=NAME
document=JSON" (the document as python's bson decodes it); a document that
does not decode is recorded as "undecodable id=ID ERROR" and ends the
connection. The server ends
when PORT_FILE.stop appears or after ten minutes.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

import bson

port_file, record_file = sys.argv[1], sys.argv[2]
options = set(sys.argv[3:])
lock = threading.Lock()
connections = [0]


def record(text):
    with lock:
        with open(record_file, "a", encoding="utf-8") as f:
            f.write(text + "\n")


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def reply(request_id, response_to, opcode=1):
    body = struct.pack("<iqii", 0, 0, 0, 1) + bson.encode({"ok": 1, "n": 1})
    return struct.pack("<iiii", 16 + len(body), request_id, response_to, opcode) + body


def serve(conn, number):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    record("connection")
    answered = 0
    while True:
        header = read_exactly(conn, 16)
        if header is None:
            break
        length, request_id, response_to, opcode = struct.unpack("<iiii", header)
        rest = read_exactly(conn, length - 16)
        if rest is None:
            break
        flags = struct.unpack("<i", rest[:4])[0]
        end = rest.index(b"\0", 4)
        collection = rest[4:end].decode()
        skip, count = struct.unpack("<ii", rest[end + 1:end + 9])
        try:
            document = bson.decode(rest[end + 9:])
        except Exception as e:
            record("undecodable id=%d %s" % (request_id, e))
            break
        record("query id=%d to=%d opcode=%d flags=%d skip=%d return=%d collection=%s document=%s"
               % (request_id, response_to, opcode, flags, skip, count, collection,
                  json.dumps(document, default=str)))
        first = answered == 0
        answered += 1
        if first and number == 1 and "close-first" in options:
            break
        if first and "bad-length" in options:
            conn.sendall(struct.pack("<iiii", 8, 1, request_id, 1))
            continue
        if first and "truncated" in options:
            conn.sendall(struct.pack("<iiii", 100, 1, request_id, 1) + b"\0" * 14)
            break
        if "other-first" in options:
            conn.sendall(reply(1000 + answered, request_id, 2013))
        if "unknown-first" in options:
            conn.sendall(reply(2000 + answered, request_id + 1000))
        data = reply(answered, request_id)
        if "byte-by-byte" in options:
            for i in range(len(data)):
                conn.sendall(data[i:i + 1])
                time.sleep(0.001)
        else:
            conn.sendall(data)
    conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
fixed = [o[5:] for o in options if o.startswith("port=")]
listener.bind(("127.0.0.1", int(fixed[0]) if fixed else 0))
listener.listen(8)
listener.settimeout(0.2)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)
deadline = time.time() + 600
while time.time() < deadline and not os.path.exists(port_file + ".stop"):
    try:
        conn, _ = listener.accept()
    except socket.timeout:
        continue
    conn.settimeout(None)
    connections[0] += 1
    threading.Thread(target=serve, args=(conn, connections[0]), daemon=True).start()
