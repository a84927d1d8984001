# A SIP peer over TLS (a trunk's proxy): prints "PORT <n>" once it listens,
# takes one connection, prints the request it reads ("GOT <start line>"),
# sends a request of its own on the same connection and prints the answer
# that comes back on it ("ANSWER <start line>").
import socket
import ssl
import sys

cert, key = sys.argv[1], sys.argv[2]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("PORT %d" % listener.getsockname()[1], flush=True)
raw, _ = listener.accept()
raw.settimeout(120)
conn = context.wrap_socket(raw, server_side=True)


def read_message():
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return data
        data += chunk
    return data


first = read_message().decode("utf-8", "replace")
print("GOT " + first.split("\r\n")[0], flush=True)
conn.sendall(b"BYE sip:pbx@127.0.0.1 SIP/2.0\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n")
answer = read_message().decode("utf-8", "replace")
print("ANSWER " + answer.split("\r\n")[0], flush=True)
print("VIA " + [l for l in answer.split("\r\n") if l.startswith("Via:")][0], flush=True)
conn.close()
