#!/usr/bin/python3
"""A raw TFTP peer (RFC 1350) for the cases a ready-made client cannot play.

foreign PORT NAME: reads NAME; after DATA 1 an ACK from another port must
draw ERROR 5 there, and the transfer goes on with DATA 2 to the first port.

repeat PORT NAME: writes NAME as block 1 (512 "a") sent twice, then block
2 (10 "b"); prints the ACKs received.

silent PORT NAME: reads NAME and never acknowledges; prints the arrival
times of DATA 1 relative to the first one.

write PORT NAME: sends a write request for NAME; prints the answer's
opcode, code and text and whether it came from the port asked.
"""
import socket
import struct
import sys
import time


def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(30)
    return s


def request(opcode, name):
    return struct.pack("!H", opcode) + name.encode() + b"\0octet\0"


def main():
    mode, port, name = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    a = udp()
    if mode == "foreign":
        a.sendto(request(1, name), ("127.0.0.1", port))
        data, server = a.recvfrom(1000)
        assert data[:4] == b"\0\3\0\1", data[:4]
        b = udp()
        b.sendto(b"\0\4\0\1", server)
        err, _ = b.recvfrom(1000)
        print("foreign answer %d %d %s" % (struct.unpack("!H", err[:2])[0], struct.unpack("!H", err[2:4])[0],
                                          err[4:].rstrip(b"\0").decode()))
        a.sendto(b"\0\4\0\1", server)
        data, _ = a.recvfrom(1000)
        print("next block %d" % struct.unpack("!H", data[2:4])[0])
        a.sendto(struct.pack("!HH", 5, 0) + b"done\0", server)
    elif mode == "repeat":
        a.sendto(request(2, name), ("127.0.0.1", port))
        ack, server = a.recvfrom(100)
        acks = [struct.unpack("!H", ack[2:4])[0]]
        for block, payload in ((1, b"a" * 512), (1, b"a" * 512), (2, b"b" * 10)):
            a.sendto(struct.pack("!HH", 3, block) + payload, server)
            ack, _ = a.recvfrom(100)
            acks.append(struct.unpack("!H", ack[2:4])[0])
        print("acks " + " ".join(str(n) for n in acks))
    elif mode == "silent":
        a.sendto(request(1, name), ("127.0.0.1", port))
        times = []
        a.settimeout(6)
        try:
            while True:
                data, _ = a.recvfrom(1000)
                if data[:4] == b"\0\3\0\1":
                    times.append(time.monotonic())
        except socket.timeout:
            pass
        print("sendings %d gaps %s" % (len(times), " ".join("%.2f" % (t - s) for s, t in zip(times, times[1:]))))
    elif mode == "write":
        a.sendto(request(2, name), ("127.0.0.1", port))
        answer, server = a.recvfrom(1000)
        print("answer %d %d %s from %s" % (struct.unpack("!H", answer[:2])[0], struct.unpack("!H", answer[2:4])[0],
                                           answer[4:].rstrip(b"\0").decode(errors="replace"),
                                           "the listener" if server[1] == port else "port %d" % server[1]))
    else:
        sys.exit("unknown mode " + mode)


main()
