# A TCP service that receives record lines: it writes its port to the file
# named first and appends everything every connection sends to the file
# named second; it ends when a file named as the first with "-stop"
# appended appears, or after five minutes.
import os
import socket
import sys
import threading
import time

lock = threading.Lock()


def serve(connection):
    with connection:
        while True:
            data = connection.recv(4096)
            if not data:
                return
            with lock, open(sys.argv[2], "ab") as out:
                out.write(data)


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
listener.settimeout(0.2)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
deadline = time.monotonic() + 300
while time.monotonic() < deadline and not os.path.exists(sys.argv[1] + "-stop"):
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
