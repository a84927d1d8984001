# A hotel PMS for the PMS link tests.
#
# Usage: pms_peer.py PORTFILE LOGFILE [ROOM]
#
# Listens on a free port of 127.0.0.1 and writes it to PORTFILE once it
# listens. It takes one connection at a time; each new one is logged as
# "connected N" and, with ROOM given, is sent a guest check-in record for
# that room (STX "GI|RN<room>|GNGuest|" ETX). Every whole record (the bytes
# between STX and ETX) that arrives is logged as "record N <text>", the end
# of a connection as "closed N". When PORTFILE.close appears it is removed
# and the current connection is closed ("dropped N"). It ends when
# PORTFILE.stop appears, or after 300 seconds.
import os
import select
import socket
import sys
import time

port_file, log_file = sys.argv[1], sys.argv[2]
room = sys.argv[3] if len(sys.argv) > 3 else ""


def log(line):
    with open(log_file, "a") as out:
        out.write(line + "\n")


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(4)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)

connection = None
count = 0
pending = b""
deadline = time.time() + 300
while time.time() < deadline and not os.path.exists(port_file + ".stop"):
    if connection is not None and os.path.exists(port_file + ".close"):
        os.remove(port_file + ".close")
        connection.close()
        connection = None
        log("dropped %d" % count)
    waiting = [listener] if connection is None else [connection]
    ready, _, _ = select.select(waiting, [], [], 0.2)
    if not ready:
        continue
    if connection is None:
        connection, _ = listener.accept()
        count += 1
        pending = b""
        log("connected %d" % count)
        if room:
            connection.sendall(b"\x02GI|RN" + room.encode() + b"|GNGuest|\x03")
        continue
    data = connection.recv(4096)
    if not data:
        connection.close()
        connection = None
        log("closed %d" % count)
        continue
    pending += data
    while b"\x03" in pending:
        record, _, pending = pending.partition(b"\x03")
        start = record.rfind(b"\x02")
        if start >= 0:
            log("record %d %s" % (count, record[start + 1:].decode("latin-1")))
