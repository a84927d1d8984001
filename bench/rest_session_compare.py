#!/usr/bin/python3
"""A logged-in user's GET of rest/system/session beside nginx, in one run.

Prepares a folder with web_tls_setup (the domain 127.0.0.1 with its
extensions 1000..1999, HTTP on loopback) and starts the real program on it.
The main administrator (no password is set on a fresh folder, so the empty
one works from this machine) has a login token issued for extension 1000;
redeeming it gives the user's session cookie. Then wrk (keep-alive, 50
connections) asks the program for rest/system/session with that cookie, and
nginx (one worker, no access log) for a file holding the same bytes, with
the same cookie header.

It prints the rate and the CPU-seconds per 1000 requests of each server
(utime+stime of its whole process tree from /proc) and the ratio ours /
nginx's. The aim is a ratio of at most 2: the program builds the JSON
answer of a live session for every request, where nginx sends a file.

Measured on the shared 8-vCPU machine (2026-12-15, defaults, 5 s runs):
ours 0.0118 CPU-s per 1000 requests (about 61000/s), nginx 0.0097
(about 100000/s), ratio 1.22. Building that answer with a format call per
member cost 0.0356 (ratio 3.2): the members now go into one buffer.

Usage: bench/rest_session_compare.py BUILD_DIR [--seconds N]. Loopback only;
every step is bounded in time and every server is stopped at the end.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from register_compare import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from web_tls_compare import NGINX_CONF, free_tcp_port, wait_for_tcp  # noqa: E402

PATH = "/rest/system/session"
CONNECTIONS = 50


def curl(args):
    return subprocess.run(["curl", "-s", "--max-time", "30"] + args, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def user_cookie(http):
    """The session cookie of extension 1000, through a login token."""
    base = "http://127.0.0.1:%d%s" % (http, PATH)
    token = curl(["-u", "admin:", "-X", "POST", "--data-binary",
                  json.dumps({"name": "3rd", "domain": "127.0.0.1", "username": "1000"}), base])
    if not re.fullmatch(r'"[0-9a-z]{20}"', token):
        print("no login token: %r" % token)
        return None
    head = subprocess.run(["curl", "-s", "--max-time", "30", "-D", "-", "-o", "/dev/null", "-X", "POST",
                           "--data-binary", json.dumps({"name": "session", "value": token[1:-1]}), base],
                          stdout=subprocess.PIPE, universal_newlines=True).stdout
    found = re.search(r"Set-Cookie: (session=[0-9a-z]{20})", head)
    return found.group(1) if found else None


def run_wrk(url, cookie, seconds):
    command = ["wrk", "-t", "2", "-c", str(CONNECTIONS), "-d", "%ds" % seconds, "--timeout", "10s",
               "-H", "Cookie: " + cookie, url]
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


def measure(label, proc, url, cookie, seconds):
    run_wrk(url, cookie, 2)  # warm-up
    before = tree_cpu_seconds(proc.pid)
    requests, errors, elapsed = run_wrk(url, cookie, seconds)
    cpu = tree_cpu_seconds(proc.pid) - before
    figures = {"rate": requests / elapsed if elapsed else 0.0,
               "cpu_per_1000": cpu * 1000.0 / requests if requests else 0.0, "errors": errors}
    print("%s: %d requests in %.1f s (%.0f/s), %d errors; CPU %.2f s = %.4f CPU-s per 1000 requests"
          % (label, requests, elapsed, figures["rate"], errors, cpu, figures["cpu_per_1000"]))
    return figures if requests and not errors else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    args = parser.parse_args()
    if not shutil.which("wrk") or not shutil.which("nginx") or not shutil.which("curl"):
        print("wrk, nginx or curl not installed: no REST session figures")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-rest-session-")
    ours = peer = None
    try:
        sip, http = free_udp_port(), free_tcp_port()
        https = free_tcp_port((http,))
        tls = free_tcp_port((http, https))
        subprocess.run([os.path.join(args.build, "bench", "web_tls_setup"), run_dir, str(sip), str(http), str(https),
                        str(tls)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(args.build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            if not wait_for_sip(sip, proc) or not wait_for_tcp(http, proc):
                print("ours did not start")
                sys.exit(1)
            cookie = user_cookie(http)
            if not cookie:
                sys.exit(1)
            url = "http://127.0.0.1:%d%s" % (http, PATH)
            body = curl(["-H", "Cookie: " + cookie, url])
            if '"type":"user"' not in body:
                print("the cookie does not name a user's session: %s" % body)
                sys.exit(1)
            ours = measure("ours", proc, url, cookie, args.seconds)
        finally:
            stop(proc)
        www = os.path.join(run_dir, "www", "rest", "system")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "session"), "w") as f:
            f.write(body)
        os.makedirs(os.path.join(run_dir, "tmp"), exist_ok=True)
        nginx_http, nginx_https = free_tcp_port(), 0
        nginx_https = free_tcp_port((nginx_http,))
        conf = os.path.join(run_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF % {"run": run_dir, "http": nginx_http, "https": nginx_https,
                                  "tls": "ssl_protocols TLSv1.2 TLSv1.3;",
                                  "user": "user root root;" if os.getuid() == 0 else ""})
        nginx = subprocess.Popen(["nginx", "-c", conf, "-p", run_dir, "-e", os.path.join(run_dir, "nginx-error.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if wait_for_tcp(nginx_http, nginx):
                peer = measure("nginx", nginx, "http://127.0.0.1:%d%s" % (nginx_http, PATH), cookie, args.seconds)
            else:
                print("nginx did not start")
        finally:
            stop(nginx)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("GET %s with a user's cookie (%d bytes), wrk keep-alive with %d connections, %d s each"
          % (PATH, len(body), CONNECTIONS, args.seconds))
    if not ours:
        print("ours failed")
        sys.exit(1)
    line = "ours %.0f/s %.4f CPU-s per 1000" % (ours["rate"], ours["cpu_per_1000"])
    if peer and peer["cpu_per_1000"] > 0:
        ratio = ours["cpu_per_1000"] / peer["cpu_per_1000"]
        line += "; nginx %.0f/s %.4f CPU-s per 1000; ratio %.2f (aim: at most 2)" % (
            peer["rate"], peer["cpu_per_1000"], ratio)
    print(line)


if __name__ == "__main__":
    main()
