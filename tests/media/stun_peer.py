"""A STUN peer built on aioice for the media port tests.

  stun_peer.py binding HOST PORT
      sends a Binding Request from a socket of its own to HOST:PORT, waits
      up to a minute for the answer and prints "own=ADDR:PORT",
      "mapped=ADDR:PORT" (XOR-MAPPED-ADDRESS) and "transaction=ok|bad".
  stun_peer.py check HEX PASSWORD
      reads the hex bytes as an ICE connectivity check, verifies its
      MESSAGE-INTEGRITY under the password and its FINGERPRINT as aioice
      does, and prints its attributes one per line as NAME=VALUE.
"""
import binascii
import socket
import sys

from aioice import stun


def binding(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_DGRAM)
    sock.bind((host, 0))
    sock.settimeout(60)
    request = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    sock.sendto(bytes(request), (host, port))
    data, _ = sock.recvfrom(2048)
    answer = stun.parse_message(data)
    own = sock.getsockname()
    mapped = answer.attributes["XOR-MAPPED-ADDRESS"]
    print("own=%s:%d" % (own[0], own[1]))
    print("mapped=%s:%d" % (mapped[0], mapped[1]))
    print("class=%s" % answer.message_class.name)
    print("transaction=%s" % ("ok" if answer.transaction_id == request.transaction_id else "bad"))


def check(hex_bytes, password):
    message = stun.parse_message(binascii.unhexlify(hex_bytes), integrity_key=password.encode())
    print("method=%s" % message.message_method.name)
    print("class=%s" % message.message_class.name)
    for name, value in message.attributes.items():
        if isinstance(value, bytes):
            value = binascii.hexlify(value).decode()
        print("%s=%s" % (name, value))


if sys.argv[1] == "binding":
    binding(sys.argv[2], int(sys.argv[3]))
else:
    check(sys.argv[2], sys.argv[3])
