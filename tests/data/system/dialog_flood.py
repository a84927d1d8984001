#!/usr/bin/python3
# A client gone wild: COUNT message-waiting SUBSCRIBEs, each under a new
# Call-ID and without credentials, from one socket of SOURCE, spread evenly
# over SECONDS; every answer is counted as it comes. Writes "started" to
# the file dialog-flood.started once the first request is out and
# dialog-flood.ended once the last is, and prints
# "sent N", "answered N" and "last_answer_ms N" (milliseconds after the
# first request; -1 for none) when the flood is over and no answer has come
# for two seconds. With a STOPFILE it goes on at the same rate after the
# COUNT until that file exists (the test's own steps then happen during the
# flood, however long they take), and "sent" counts every request.
# Usage: dialog_flood.py <server port> <source address> <count> <seconds> [STOPFILE]
import os
import socket
import sys
import threading
import time

server = ("127.0.0.1", int(sys.argv[1]))
source = sys.argv[2]
count = int(sys.argv[3])
seconds = float(sys.argv[4])
stop_file = sys.argv[5] if len(sys.argv) > 5 else None

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((source, 0))
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
port = sock.getsockname()[1]
answers = 0
last_answer = None
start = None
ended_at = None
lock = threading.Lock()


def receive():
    global answers, last_answer
    sock.settimeout(0.2)
    last_seen = 0.0
    while True:
        try:
            data = sock.recv(65535)
        except socket.timeout:
            with lock:
                over = ended_at
            if over is not None and time.monotonic() - max(over, last_seen) >= 2.0:
                return
            continue
        last_seen = time.monotonic()
        if data.startswith(b"SIP/2.0 "):
            with lock:
                answers += 1
                last_answer = last_seen - start


start = time.monotonic()
receiver = threading.Thread(target=receive)
receiver.start()
i = 0
while i < count or (stop_file and not os.path.exists(stop_file)):
    text = ("SUBSCRIBE sip:40@example.com SIP/2.0\r\n"
            "Via: SIP/2.0/UDP %s:%d;branch=z9hG4bK-flood-%d;rport\r\n"
            "From: <sip:40@example.com>;tag=flood%d\r\nTo: <sip:40@example.com>\r\n"
            "Call-ID: flood-%d-%d@%s\r\nCSeq: 1 SUBSCRIBE\r\nEvent: message-summary\r\n"
            "Accept: application/simple-message-summary\r\nContact: <sip:40@%s:%d>\r\n"
            "Expires: 3600\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
            % (source, port, i, i, port, i, source, source, port))
    sock.sendto(text.encode(), server)
    if i == 0:
        open("dialog-flood.started", "w").write("started\n")
    due = start + seconds * (i + 1) / count
    pause = due - time.monotonic()
    if pause > 0:
        time.sleep(pause)
    i += 1
with lock:
    ended_at = time.monotonic()
open("dialog-flood.ended", "w").write("ended\n")
receiver.join()
print("sent %d" % i)
print("answered %d" % answers)
print("last_answer_ms %d" % (int(last_answer * 1000) if last_answer is not None else -1))
