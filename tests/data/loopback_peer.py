"""What the tests' loopback peers share: the port file a test waits for
and the stop file that ends a peer.

A peer listens on a free port of 127.0.0.1, writes the port to PORTFILE
(whole, through a rename, so a test never reads half of it) and ends when
PORTFILE.stop appears, or after a generous limit."""
import os
import threading
import time


def announce_port(port_file, port):
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".tmp", port_file)


def stop_requested(port_file):
    return os.path.exists(port_file + ".stop")


def wait_for_stop(port_file, seconds=300):
    deadline = time.time() + seconds
    while time.time() < deadline and not stop_requested(port_file):
        time.sleep(0.2)


def serve_until_stopped(server, port_file, seconds=300):
    """Serves an http.server on threads of its own until the stop file."""
    threading.Thread(target=server.serve_forever, daemon=True).start()
    announce_port(port_file, server.server_address[1])
    wait_for_stop(port_file, seconds)
    server.shutdown()
