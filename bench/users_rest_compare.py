#!/usr/bin/python3
"""A user's REST load beside nginx, in one run: a warm address-book page of
a 10,000-entry merged view, and 206 answers of a 300 KB voicemail WAV.

users_setup prepares the folder (domain 127.0.0.1, extensions 1000..1999,
9000 shared address-book entries, a 300000-byte mono 8000 Hz PCM WAV left
in 1000's mailbox) and the real program is started on it. wrk (keep-alive,
50 connections) asks the program, as the main administrator (the empty
password works from this machine on a fresh folder), for
rest/user/1000@127.0.0.1/adrbook?page=3&size=25 and, with the header
"Range: bytes=100000-199999", for the message; nginx (one worker, no access
log) serves files holding the same bytes (the page fetched from the program
once, the WAV itself), with the same headers.

It prints the rate and the CPU-seconds per 1000 requests of each server
(utime+stime of its whole process tree from /proc) and the ratio ours /
nginx's for each load. The aim is a ratio of at most 2.

Measured on the shared 8-vCPU machine while tests ran (2026-12-15, 5 s
runs): the 206 answers 0.072 CPU-s per 1000 against nginx's 0.050, ratio
1.43; the address-book page 0.081 against 0.015, ratio 5.6, above the aim.
Writing the page with a format call per entry cost 0.102 (ratio 9.5); what
is left is mostly the per-cell table reads and account-setting look-ups of
the 25 entries (each a column-name map search under the table lock).

Usage: bench/users_rest_compare.py BUILD_DIR [--seconds N]. Loopback only;
every step is bounded in time and every server is stopped at the end.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from register_compare import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from web_tls_compare import free_tcp_port, wait_for_tcp  # noqa: E402

CONNECTIONS = 50
AUTH = "Authorization: Basic YWRtaW46"  # "admin:" with the empty password
RANGE = "Range: bytes=100000-199999"

NGINX_CONF = """worker_processes 1;
daemon off;
master_process on;
%(user)s
pid %(run)s/nginx.pid;
error_log %(run)s/nginx-error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 60s;
    keepalive_requests 100000000;
    types { application/json json; audio/wav wav; }
    client_body_temp_path %(run)s/tmp;
    server {
        listen 127.0.0.1:%(http)d;
        root %(run)s/www;
    }
}
"""


def run_wrk(url, headers, seconds):
    command = ["wrk", "-t", "2", "-c", str(CONNECTIONS), "-d", "%ds" % seconds, "--timeout", "10s"]
    for header in headers:
        command += ["-H", header]
    try:
        out = subprocess.run(command + [url], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             universal_newlines=True, timeout=seconds + 60).stdout
    except subprocess.TimeoutExpired:
        return 0, 1, float(seconds)
    done = re.search(r"(\d+) requests in ([\d.]+)(m?s)", out)
    if not done:
        print(out, end="")
        return 0, 1, float(seconds)
    requests = int(done.group(1))
    elapsed = float(done.group(2)) * (0.001 if done.group(3) == "ms" else 1.0)
    errors = 0
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if bad:
        errors += int(bad.group(1))
    sockets = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if sockets:
        errors += sum(int(x) for x in sockets.groups())
    return requests, errors, elapsed


def measure(label, proc, url, headers, seconds):
    run_wrk(url, headers, 2)  # warm-up: the merged view is built once
    before = tree_cpu_seconds(proc.pid)
    requests, errors, elapsed = run_wrk(url, headers, seconds)
    cpu = tree_cpu_seconds(proc.pid) - before
    figures = {"rate": requests / elapsed if elapsed else 0.0,
               "cpu_per_1000": cpu * 1000.0 / requests if requests else 0.0, "errors": errors}
    print("%s: %d requests in %.1f s (%.0f/s), %d errors; CPU %.2f s = %.4f CPU-s per 1000 requests"
          % (label, requests, elapsed, figures["rate"], errors, cpu, figures["cpu_per_1000"]))
    return figures if requests and not errors else None


def fetch(url, headers):
    command = ["curl", "-s", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"]
    for header in headers:
        command += ["-H", header]
    out = subprocess.run(command + [url], stdout=subprocess.PIPE).stdout
    body, _, code = out.rpartition(b"\n")
    return code.decode(), body


def report(what, ours, peer):
    if not ours:
        print("%s: ours failed" % what)
        return False
    line = "%s: ours %.0f/s %.4f CPU-s per 1000" % (what, ours["rate"], ours["cpu_per_1000"])
    if peer and peer["cpu_per_1000"] > 0:
        line += "; nginx %.0f/s %.4f CPU-s per 1000; ratio %.2f (aim: at most 2)" % (
            peer["rate"], peer["cpu_per_1000"], ours["cpu_per_1000"] / peer["cpu_per_1000"])
    print(line)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    args = parser.parse_args()
    if not shutil.which("wrk") or not shutil.which("nginx") or not shutil.which("curl"):
        print("wrk, nginx or curl not installed: no address-book or byte-range figures")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-users-rest-")
    ours = {}
    peer = {}
    try:
        sip, http = free_udp_port(), free_tcp_port()
        setup = subprocess.run([os.path.join(args.build, "bench", "users_setup"), run_dir, str(sip), str(http)],
                               check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
        message = re.search(r"message (\d+)", setup).group(1)
        book = "/rest/user/1000@127.0.0.1/adrbook?page=3&size=25"
        wav = "/rest/user/1000@127.0.0.1/message/" + message
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(args.build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            if not wait_for_sip(sip, proc) or not wait_for_tcp(http, proc):
                print("ours did not start")
                sys.exit(1)
            base = "http://127.0.0.1:%d" % http
            code, page = fetch(base + book, [AUTH])
            if code != "200" or b'"total":10000' not in page:
                print("no address-book page: %s %r" % (code, page[:200]))
                sys.exit(1)
            code, part = fetch(base + wav, [AUTH, RANGE])
            if code != "206" or len(part) != 100000:
                print("no 206 answer: %s, %d bytes" % (code, len(part)))
                sys.exit(1)
            ours["book"] = measure("ours, address book", proc, base + book, [AUTH], args.seconds)
            ours["wav"] = measure("ours, 206 of the WAV", proc, base + wav, [AUTH, RANGE], args.seconds)
        finally:
            stop(proc)
        www = os.path.join(run_dir, "www")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "book.json"), "wb") as f:
            f.write(page)
        shutil.copy(os.path.join(run_dir, "recordings", "bench.wav"), os.path.join(www, "bench.wav"))
        os.makedirs(os.path.join(run_dir, "tmp"), exist_ok=True)
        nginx_http = free_tcp_port()
        conf = os.path.join(run_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF % {"run": run_dir, "http": nginx_http,
                                  "user": "user root root;" if os.getuid() == 0 else ""})
        nginx = subprocess.Popen(["nginx", "-c", conf, "-p", run_dir, "-e", os.path.join(run_dir, "nginx-error.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if wait_for_tcp(nginx_http, nginx):
                base = "http://127.0.0.1:%d" % nginx_http
                peer["book"] = measure("nginx, address book", nginx, base + "/book.json", [AUTH], args.seconds)
                peer["wav"] = measure("nginx, 206 of the WAV", nginx, base + "/bench.wav", [AUTH, RANGE],
                                      args.seconds)
            else:
                print("nginx did not start")
        finally:
            stop(nginx)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("wrk keep-alive with %d connections, %d s each; page of %d bytes, parts of 100000 bytes"
          % (CONNECTIONS, args.seconds, len(page)))
    ok = report("address-book page", ours.get("book"), peer.get("book"))
    ok = report("206 of a 300 KB WAV", ours.get("wav"), peer.get("wav")) and ok
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
