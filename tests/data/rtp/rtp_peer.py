#!/usr/bin/python3
"""A plain RTP endpoint for tests: sends PCMU packets every 20 ms to a
target on loopback from one socket and counts the RTP packets that come
back to that socket.

usage: rtp_peer.py TARGET_PORT SEND_COUNT EXPECT_COUNT LIMIT_SECONDS

Prints its own port on the first line once bound, then, when it has sent
SEND_COUNT packets and received EXPECT_COUNT (or LIMIT_SECONDS passed),
"sent N received M" and exits (status 0 only when enough came back).
"""
import os
import select
import socket
import struct
import sys
import time


def main():
    target = ('127.0.0.1', int(sys.argv[1]))
    send_count = int(sys.argv[2])
    expect = int(sys.argv[3])
    limit = float(sys.argv[4])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(('127.0.0.1', 0))
    print(sock.getsockname()[1], flush=True)
    ssrc = struct.unpack('!I', os.urandom(4))[0]
    payload = bytes([0xff]) * 160
    sent = received = 0
    start = time.monotonic()
    next_send = start
    while time.monotonic() - start < limit:
        if sent >= send_count and received >= expect:
            break
        now = time.monotonic()
        if sent < send_count and now >= next_send:
            header = struct.pack('!BBHII', 0x80, 0, sent & 0xffff, (sent * 160) & 0xffffffff, ssrc)
            sock.sendto(header + payload, target)
            sent += 1
            next_send += 0.02
        wait = max(0.0, next_send - time.monotonic()) if sent < send_count else 0.2
        ready, _, _ = select.select([sock], [], [], wait)
        if ready:
            data, _ = sock.recvfrom(2048)
            if len(data) >= 12 and data[0] >> 6 == 2:
                received += 1
    print('sent %d received %d' % (sent, received), flush=True)
    return 0 if received >= expect else 1


if __name__ == '__main__':
    sys.exit(main())
