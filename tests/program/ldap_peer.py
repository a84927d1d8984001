#!/usr/bin/python3
"""A directory client for the LDAP tests, built on python3-ldap3.

filters PORT DN PASSWORD FILTER...: binds, runs each filter as a subtree
search and prints one line per filter: the filter, a tab and the names of
the entries found (their DN's cn), joined by "|" in the order the server
sent them.

unbound PORT: searches without any bind and prints the result code.

attrs PORT DN PASSWORD ATTR...: prints "attribute=value" lines of every
entry of the search "(objectClass=*)" asking for those attributes.

raw PORT LDAPS_PORT DN PASSWORD: plays the protocol cases a library hides,
byte by byte, and prints one "case: outcome" line each.
"""
import socket
import ssl
import sys

import ldap3


def display_name(dn):
    """The cn of "cn=<name>,dc=...", escapes kept."""
    at = 3
    while at < len(dn) and dn[at] != ",":
        at += 2 if dn[at] == "\\" else 1
    return dn[3:at]


def connect(port, dn=None, password=None):
    server = ldap3.Server("127.0.0.1", port=int(port), get_info=ldap3.NONE, connect_timeout=30)
    if dn is None:
        conn = ldap3.Connection(server, auto_bind=ldap3.AUTO_BIND_NONE, receive_timeout=30)
        conn.open()
        return conn
    return ldap3.Connection(server, user=dn, password=password, auto_bind=ldap3.AUTO_BIND_NO_TLS,
                            receive_timeout=30)


def tlv(tag, value):
    n = len(value)
    if n < 128:
        head = bytes([n])
    elif n < 256:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82, n >> 8, n & 0xff])
    return bytes([tag]) + head + value


def message(mid, operation):
    return tlv(0x30, tlv(0x02, bytes([mid])) + operation)


def read_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


def read_message(s):
    """(message id, operation tag, operation content) or None at the end."""
    head = read_exact(s, 2)
    if head is None:
        return None
    n = head[1]
    if n & 0x80:
        n = int.from_bytes(read_exact(s, n & 0x7f), "big")
    body = read_exact(s, n)
    mid_len = body[1]
    mid = int.from_bytes(body[2:2 + mid_len], "big")
    rest = body[2 + mid_len:]
    op_len = rest[1]
    at = 2
    if op_len & 0x80:
        at = 2 + (op_len & 0x7f)
        op_len = int.from_bytes(rest[2:at], "big")
    return mid, rest[0], rest[at:at + op_len]


def result_code(content):
    return content[2]


def bind_request(mid, dn, password):
    return message(mid, tlv(0x60, tlv(0x02, b"\x03") + tlv(0x04, dn.encode()) + tlv(0x80, password.encode())))


def search_request(mid, filter_bytes):
    return message(mid, tlv(0x63, tlv(0x04, b"dc=x") + tlv(0x0a, b"\x02") + tlv(0x0a, b"\x00") +
                            tlv(0x02, b"\x00") + tlv(0x02, b"\x00") + tlv(0x01, b"\x00") + filter_bytes +
                            tlv(0x30, tlv(0x04, b"cn"))))


def start_tls_request(mid):
    return message(mid, tlv(0x77, tlv(0x80, b"1.3.6.1.4.1.1466.20037")))


def closes(port, data):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(data)
    try:
        return s.recv(100) == b""
    except ConnectionResetError:
        return True


def raw(port, ldaps_port, dn, password):
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(bind_request(1, dn, password))
    mid, tag, content = read_message(s)
    print("bind: %d %x %d" % (mid, tag, result_code(content)))
    s.sendall(message(2, tlv(0x66, tlv(0x04, b"cn=x") + tlv(0x30, b""))))
    mid, tag, content = read_message(s)
    print("modify: %d %x %d" % (mid, tag, result_code(content)))
    s.sendall(message(3, tlv(0x6e, tlv(0x04, b"cn=x") + tlv(0x30, tlv(0x04, b"cn") + tlv(0x04, b"y")))))
    mid, tag, content = read_message(s)
    print("compare: %d %x %d" % (mid, tag, result_code(content)))
    # An abandon has no answer: the next message seen answers the search.
    s.sendall(message(4, tlv(0x50, b"\x02")) + search_request(5, tlv(0x87, b"telephoneNumber")))
    first = read_message(s)
    print("after abandon: %d" % first[0])
    while first[1] != 0x65:
        first = read_message(s)
    s.sendall(message(6, tlv(0x77, tlv(0x80, b"1.2.3"))))
    mid, tag, content = read_message(s)
    print("unknown extended: %d %x %d %s" % (mid, tag, result_code(content), content[7:].decode()))
    nested = tlv(0x87, b"cn")
    for _ in range(40):
        nested = tlv(0xa2, nested)
    s.sendall(search_request(7, nested))
    while True:
        mid, tag, content = read_message(s)
        if tag == 0x65:
            break
    print("deep filter: %d %x %d" % (mid, tag, result_code(content)))
    # Binds of the other kinds (RFC 4513): anonymous, a name without a
    # password, SASL; then a bind with a critical control the server does
    # not know, which is refused and leaves the connection unbound.
    s.sendall(message(20, tlv(0x60, tlv(0x02, b"\x03") + tlv(0x04, b"") + tlv(0x80, b""))))
    mid, tag, content = read_message(s)
    print("anonymous bind: %d %x %d" % (mid, tag, result_code(content)))
    s.sendall(message(21, tlv(0x60, tlv(0x02, b"\x03") + tlv(0x04, dn.encode()) + tlv(0x80, b""))))
    mid, tag, content = read_message(s)
    print("unauthenticated bind: %d %x %d" % (mid, tag, result_code(content)))
    s.sendall(message(22, tlv(0x60, tlv(0x02, b"\x03") + tlv(0x04, dn.encode()) +
                              tlv(0xa3, tlv(0x04, b"DIGEST-MD5")))))
    mid, tag, content = read_message(s)
    print("sasl bind: %d %x %d" % (mid, tag, result_code(content)))
    control = tlv(0xa0, tlv(0x30, tlv(0x04, b"1.2.3.4.5") + tlv(0x01, b"\xff")))
    s.sendall(tlv(0x30, tlv(0x02, bytes([23])) + bind_request(23, dn, password)[5:] + control))
    mid, tag, content = read_message(s)
    print("critical control: %d %x %d" % (mid, tag, result_code(content)))
    s.sendall(search_request(24, tlv(0x87, b"cn")))
    mid, tag, content = read_message(s)
    print("search after it: %d %x %d" % (mid, tag, result_code(content)))
    s.close()

    print("indefinite length closes: %s" % closes(port, b"\x30\x80\x02\x01\x01\x42\x00\x00\x00"))
    print("five length bytes close: %s" % closes(port, b"\x30\x85\x00\x00\x00\x00\x05"))

    # StartTLS with a bind behind it in the same write: the bind is dropped,
    # the handshake follows, and the connection is still unbound.
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(start_tls_request(8) + bind_request(9, dn, password))
    mid, tag, content = read_message(s)
    print("starttls: %d %x %d %s" % (mid, tag, result_code(content), content[7:].decode()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    t = context.wrap_socket(s)
    t.sendall(search_request(10, tlv(0x87, b"cn")))
    mid, tag, content = read_message(t)
    print("search after starttls: %d %x %d" % (mid, tag, result_code(content)))
    t.close()

    t = context.wrap_socket(socket.create_connection(("127.0.0.1", ldaps_port), timeout=30))
    t.sendall(start_tls_request(11))
    mid, tag, content = read_message(t)
    print("starttls on ldaps: %d %x %d" % (mid, tag, result_code(content)))
    t.sendall(message(12, tlv(0x42, b"")) + bind_request(13, dn, password))
    try:
        print("unbind closes: %s" % (t.recv(100) == b""))
    except (ConnectionResetError, ssl.SSLError):
        print("unbind closes: True")


def main():
    mode = sys.argv[1]
    if mode == "filters":
        conn = connect(sys.argv[2], sys.argv[3], sys.argv[4])
        for f in sys.argv[5:]:
            conn.search("dc=x", f, search_scope=ldap3.SUBTREE, attributes=["cn"])
            names = [display_name(str(e.entry_dn)) for e in conn.entries]
            print(f + "\t" + "|".join(names))
    elif mode == "unbound":
        conn = connect(sys.argv[2])
        conn.search("dc=x", "(cn=*)", search_scope=ldap3.SUBTREE, attributes=["cn"])
        print("result %d" % conn.result["result"])
    elif mode == "attrs":
        conn = connect(sys.argv[2], sys.argv[3], sys.argv[4])
        conn.search("dc=x", "(objectClass=*)", attributes=sys.argv[5:])
        for e in conn.response:
            if e.get("type") != "searchResEntry":
                continue
            for name, values in e["raw_attributes"].items():
                for v in values:
                    print("%s=%s" % (name, v.decode("utf-8", "replace")))
    elif mode == "raw":
        raw(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5])
    else:
        sys.exit("unknown mode " + mode)


main()
