#!/usr/bin/python3
"""A generated provisioning file over HTTP beside nginx serving the same
bytes, in one run.

Prepares a folder with provisioning_setup (extension 1000 of the domain
127.0.0.1 with a phone in table "macs", the plug-and-play description and a
template whose generated file is 4096 bytes, HTTP on loopback) and starts
the real program on it. wrk (keep-alive, 20 connections, HTTP Basic with
the account's web password) fetches the phone's file "000413be0c00.cfg",
which the program identifies, authenticates and expands anew for every
request; then nginx (one worker, no access log, keep-alive without a
request limit) serves the same 4096 bytes as a static file.

It prints for both the rate and CPU-seconds per 1000 requests (utime+stime
of the server's process tree from /proc) and the ratio ours / nginx's
(aim: at most 3).

Measured on the shared 8-vCPU machine (2026-12-15, three runs), CPU-s per
1000 requests, ours / nginx's: 0.047-0.052 / 0.013 (ratio 3.5-4.0, above
the aim of 3). Where ours spends it (perf): about 30 % in the send of each
answer, then the string type's process-wide lock taken by every copy and
destruction of a text (request properties, header lines, table cells);
the template expansion itself is about 10 %.

Usage: bench/provisioning_compare.py BUILD_DIR [--seconds N]. Loopback
only; every step is bounded in time and every server is stopped at the end.
Without wrk or nginx the comparison is left out.
"""
import argparse
import base64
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

FILE = "/000413be0c00.cfg"
FILE_BYTES = 4096
CONNECTIONS = 20
AUTHORIZATION = "Basic " + base64.b64encode(b"1000:webpw1000").decode()


def run_wrk(url, seconds):
    command = ["wrk", "-t", "2", "-c", str(CONNECTIONS), "-d", "%ds" % seconds, "--timeout", "10s",
               "-H", "Authorization: " + AUTHORIZATION, url]
    try:
        out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                             timeout=seconds + 60).stdout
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


def fetch(url):
    return subprocess.run(["curl", "-s", "--max-time", "30", "-H", "Authorization: " + AUTHORIZATION, url],
                          stdout=subprocess.PIPE).stdout


def measure(label, proc, url, seconds):
    body = fetch(url)
    if len(body) != FILE_BYTES:
        print("%s: %s gave %d bytes, not %d" % (label, url, len(body), FILE_BYTES))
        return None
    run_wrk(url, 2)  # warm-up
    before = tree_cpu_seconds(proc.pid)
    requests, errors, elapsed = run_wrk(url, seconds)
    cpu = tree_cpu_seconds(proc.pid) - before
    figures = {"rate": requests / elapsed if elapsed else 0.0,
               "cpu_per_1000": cpu * 1000.0 / requests if requests else 0.0, "errors": errors}
    print("%s: %d requests in %.1f s (%.0f/s), %d errors; CPU %.2f s = %.4f CPU-s per 1000 requests"
          % (label, requests, elapsed, figures["rate"], errors, cpu, figures["cpu_per_1000"]))
    return figures if requests and not errors else None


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
    default_type text/plain;
    client_body_temp_path %(run)s/tmp;
    proxy_temp_path %(run)s/tmp;
    fastcgi_temp_path %(run)s/tmp;
    server {
        listen 127.0.0.1:%(http)d;
        root %(run)s/www;
    }
}
"""


def nginx(run_dir, content, seconds):
    http = free_tcp_port()
    os.makedirs(os.path.join(run_dir, "tmp"), exist_ok=True)
    os.makedirs(os.path.join(run_dir, "www"), exist_ok=True)
    with open(os.path.join(run_dir, "www", FILE.lstrip("/")), "wb") as f:
        f.write(content)
    conf = os.path.join(run_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF % {"run": run_dir, "http": http, "user": "user root root;" if os.getuid() == 0 else ""})
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", run_dir, "-e", os.path.join(run_dir, "nginx-error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_tcp(http, proc):
            print("nginx did not start")
            return None
        return measure("nginx", proc, "http://127.0.0.1:%d%s" % (http, FILE), seconds)
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    args = parser.parse_args()
    if not shutil.which("wrk") or not shutil.which("nginx"):
        print("wrk or nginx not installed: no provisioning comparison")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-provisioning-")
    try:
        sip, http = free_udp_port(), free_tcp_port()
        subprocess.run([os.path.join(args.build, "bench", "provisioning_setup"), run_dir, str(sip), str(http)],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(args.build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            if not wait_for_sip(sip, proc) or not wait_for_tcp(http, proc):
                print("ours did not start")
                sys.exit(1)
            url = "http://127.0.0.1:%d%s" % (http, FILE)
            content = fetch(url)
            mine = measure("ours", proc, url, args.seconds)
        finally:
            stop(proc)
        peer = nginx(run_dir, content, args.seconds) if mine else None
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("4 KiB generated provisioning file, wrk keep-alive with %d connections and Basic, %d s each"
          % (CONNECTIONS, args.seconds))
    if not mine:
        print("ours failed")
        sys.exit(1)
    line = "ours %.0f/s %.4f CPU-s per 1000" % (mine["rate"], mine["cpu_per_1000"])
    if peer and peer["cpu_per_1000"] > 0:
        line += "; nginx %.0f/s %.4f CPU-s per 1000; ratio %.2f (aim: at most 3)" % (
            peer["rate"], peer["cpu_per_1000"], mine["cpu_per_1000"] / peer["cpu_per_1000"])
    print(line)


if __name__ == "__main__":
    main()
