"""openssl s_server and s_client shake hands over DTLS 1.2 on loopback with
the SRTP extension and each exports the 60 bytes of DTLS-SRTP keying
material (RFC 5764 section 4.2). Prints "profile=", "server=" and "client="
lines (hex), then ends both peers. Usage: dtls_export.py PROFILE."""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

LIMIT_S = 60


def read_until(proc, done, seen):
    deadline = time.monotonic() + LIMIT_S
    while not done(seen[0]):
        left = deadline - time.monotonic()
        if left <= 0:
            raise SystemExit("timeout waiting: %s" % seen[0])
        ready, _, _ = select.select([proc.stdout], [], [], left)
        if not ready:
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            raise SystemExit("peer ended: %s" % seen[0])
        seen[0] += chunk.decode("latin-1")


def material(text):
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("Keying material:"):
            return line.split(":", 1)[1].strip()
    return ""


def main():
    profile = sys.argv[1] if len(sys.argv) > 1 else "SRTP_AES128_CM_SHA1_80"
    folder = tempfile.mkdtemp()
    key = os.path.join(folder, "key.pem")
    cert = os.path.join(folder, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-subj", "/CN=dtls", "-keyout", key, "-out", cert, "-days", "1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    srtp = ["-use_srtp", profile, "-keymatexport", "EXTRACTOR-dtls_srtp", "-keymatexportlen", "60"]
    # The server binds a port of its own choosing and names it ("ACCEPT
    # 127.0.0.1:PORT"): a port found free by a probe that is closed again
    # could be taken by another process before the server binds it.
    server = subprocess.Popen(["openssl", "s_server", "-dtls1_2", "-accept", "127.0.0.1:0",
                               "-cert", cert, "-key", key] + srtp,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    client = None
    try:
        server_out = [""]
        accept = re.compile(r"ACCEPT 127\.0\.0\.1:([0-9]+)\r?\n")
        read_until(server, lambda text: accept.search(text) is not None, server_out)
        port = int(accept.search(server_out[0]).group(1))
        client = subprocess.Popen(["openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:%d" % port] + srtp,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        client_out = [""]
        # The material line is whole once it holds all 60 bytes.
        read_until(client, lambda text: len(material(text)) >= 120, client_out)
        read_until(server, lambda text: len(material(text)) >= 120, server_out)
        negotiated = ""
        for line in client_out[0].splitlines():
            if "SRTP Extension negotiated" in line:
                negotiated = line.split("profile=", 1)[-1].strip()
        print("profile=" + negotiated)
        print("server=" + material(server_out[0]))
        print("client=" + material(client_out[0]))
    finally:
        for proc in (client, server):
            if proc:
                proc.terminate()
                proc.wait()
        shutil.rmtree(folder, ignore_errors=True)


main()
