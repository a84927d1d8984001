#!/usr/bin/python3
"""Raw HTTP peers of the web tests, for what curl cannot send.

raw PORT FILE: sends the bytes of FILE on one connection and reads until
the server closes it (at most 30 s); prints "answers N", the status line of
each answer, and "closed X" with the seconds from the end of the first
answer to the close ("open" when the server kept the connection).

pipelined PORT FILE [HEADS]: the same, but each answer is cut at the end of
its body (Content-Length), so that an answer whose body does not end in a
line break is still counted; prints "status body" of each answer. HEADS
lists (comma-separated, from 0) the answers to HEAD requests, which end
with their head whatever their Content-Length says.

half-open PORT COUNT INTERVAL SECONDS NET [STOPFILE]: holds COUNT
connections from as many addresses 127.NET.x.y, each sending one byte of a
request head and one more every INTERVAL seconds, and connecting again when
the server closes it; prints "holding N" once every connection has been made
once, then runs for SECONDS or until the file STOPFILE exists, and prints
"reconnected N" and "done".
"""
import os
import resource
import select
import socket
import sys
import time


def read_answers(s, limit):
    """Every answer's status line until the server closes or limit passes."""
    s.settimeout(0.5)
    data = b""
    first_end = None
    closed_at = None
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        except ConnectionResetError:
            closed_at = time.monotonic()
            break
        if not chunk:
            closed_at = time.monotonic()
            break
        data += chunk
        if first_end is None and b"\r\n\r\n" in data:
            first_end = time.monotonic()
    return data, first_end, closed_at


def raw(port, path):
    with open(path, "rb") as f:
        request = f.read()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(request)
    data, first_end, closed_at = read_answers(s, 30)
    lines = [line for line in data.split(b"\r\n") if line.startswith(b"HTTP/")]
    print("answers %d" % len(lines))
    for line in lines:
        print(line.decode(errors="replace"))
    if closed_at is None or first_end is None:
        print("open")
    else:
        print("closed %.3f" % (closed_at - first_end))


def pipelined(port, path, heads=()):
    with open(path, "rb") as f:
        request = f.read()
    s = socket.create_connection(("127.0.0.1", port), timeout=30)
    s.sendall(request)
    data, first_end, closed_at = read_answers(s, 30)
    answers = []
    while data:
        head_end = data.find(b"\r\n\r\n")
        if head_end < 0:
            break
        lines = data[:head_end].split(b"\r\n")
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if len(answers) in heads:
            length = 0
        body = data[head_end + 4:head_end + 4 + length]
        answers.append(lines[0].decode(errors="replace") + " " + body.decode(errors="replace"))
        data = data[head_end + 4 + length:]
    print("answers %d" % len(answers))
    for answer in answers:
        print(answer)
    if closed_at is None or first_end is None:
        print("open")
    else:
        print("closed %.3f" % (closed_at - first_end))


def address(net, i):
    return "127.%d.%d.%d" % (net, 1 + i // 250, 1 + i % 250)


def half_open(port, count, interval, seconds, net, stop_file=None):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 256
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))
    head = b"GET /rest/system/config HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 100000
    sockets = [None] * count
    sent = [0] * count
    reconnected = 0

    def connect(i):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((address(net, i), 0))
        s.settimeout(30)
        try:
            s.connect(("127.0.0.1", port))
            s.sendall(head[:1])
        except OSError:
            s.close()
            return None
        s.setblocking(False)
        sent[i] = 1
        return s

    for i in range(count):
        sockets[i] = connect(i)
    print("holding %d" % sum(1 for s in sockets if s is not None), flush=True)
    end = time.monotonic() + seconds
    next_byte = time.monotonic() + interval
    while time.monotonic() < end:
        if stop_file and os.path.exists(stop_file):
            break
        # poll, not select: the descriptors go beyond FD_SETSIZE.
        poller = select.poll()
        by_fd = {}
        for i, s in enumerate(sockets):
            if s is not None:
                poller.register(s.fileno(), select.POLLIN)
                by_fd[s.fileno()] = i
        events = poller.poll(200)
        # A connection the server closed (or answered) is made again.
        for fd, _ in events:
            i = by_fd[fd]
            s = sockets[i]
            try:
                gone = not s.recv(65536)
            except (BlockingIOError, InterruptedError):
                gone = False
            except OSError:
                gone = True
            if gone:
                s.close()
                sockets[i] = None
        for i in range(count):
            if sockets[i] is None and time.monotonic() < end:
                sockets[i] = connect(i)
                reconnected += 1
        if time.monotonic() >= next_byte:
            next_byte += interval
            for i, s in enumerate(sockets):
                if s is None:
                    continue
                try:
                    s.send(head[sent[i]:sent[i] + 1])
                    sent[i] += 1
                except OSError:
                    pass
    print("reconnected %d" % reconnected)
    print("done", flush=True)


def main():
    mode = sys.argv[1]
    if mode == "raw":
        raw(int(sys.argv[2]), sys.argv[3])
    elif mode == "pipelined":
        heads = tuple(int(i) for i in sys.argv[4].split(",")) if len(sys.argv) > 4 else ()
        pipelined(int(sys.argv[2]), sys.argv[3], heads)
    elif mode == "half-open":
        half_open(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]),
                  sys.argv[7] if len(sys.argv) > 7 else None)
    else:
        sys.exit("unknown mode " + mode)


main()
