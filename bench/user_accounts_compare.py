#!/usr/bin/python3
"""A user's account list beside nginx, in one run: page 1 and page 50
(size 100) of rest/user/10000@127.0.0.1/accounts among 10,000 extensions.

extensions_setup prepares the folder (domain 127.0.0.1, extensions
10000..19999) and the real program is started on it. wrk (keep-alive, 50
connections) asks the program, as the main administrator (the empty
password works from this machine on a fresh folder), for each page of the
list that extension 10000's app shows; nginx (one worker, no access log)
serves files holding the same bytes (each page fetched from the program
once), with the same headers.

It prints the rate and the CPU-seconds per 1000 requests of each server
(utime+stime of its whole process tree from /proc) and the ratio ours /
nginx's for each page. The aim is a ratio of at most 4.

Measured on the shared 8-vCPU machine while tests ran (2026-12-15, 5 s
runs, two runs): page 1 0.032-0.042 CPU-s per 1000 against nginx's 0.014
(ratio 2.2-3.1), page 50 0.031-0.040 against 0.012 (ratio 2.6-3.4), within
the aim of 4: a page
asked for again is sent from its kept text while no table, the name format
setting and the set of open WebSocket channels changed. Earlier figures:
0.43-0.51 (ratios 33-42) when every answer built its 100 objects again;
1.76 and 1.96 (ratios 134 and 149) while each answer also copied the 10,000
shown account ids into the application notification cache (now one shared,
unchanging set per list version) and walked the ordered list up to its page
(now a direct slice); 52.6 (ratio 4750) before the visible set was kept in
display order between requests (until "users" or "user_alias" changes).
On a busy system, where some table changes between most requests, the cost
per request is that of building the page (about 0.45 here).

Usage: bench/user_accounts_compare.py BUILD_DIR [--seconds N]. Loopback
only; every step is bounded in time and every server is stopped at the end.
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
PAGES = {"page 1": "size=100&page=1", "page 50": "size=100&page=50"}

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
    types { application/json json; }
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
    run_wrk(url, headers, 2)  # warm-up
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
        line += "; nginx %.0f/s %.4f CPU-s per 1000; ratio %.2f (aim: at most 4)" % (
            peer["rate"], peer["cpu_per_1000"], ours["cpu_per_1000"] / peer["cpu_per_1000"])
    print(line)
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    args = parser.parse_args()
    if not shutil.which("wrk") or not shutil.which("nginx") or not shutil.which("curl"):
        print("wrk, nginx or curl not installed: no account-list figures")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-user-accounts-")
    ours = {}
    peer = {}
    bodies = {}
    try:
        sip, http = free_udp_port(), free_tcp_port()
        subprocess.run([os.path.join(args.build, "bench", "extensions_setup"), run_dir, str(sip), str(http)],
                       check=True, stdout=subprocess.PIPE, universal_newlines=True, timeout=600)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(args.build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            # Ten thousand extensions take a while to load on a busy machine.
            if not wait_for_sip(sip, proc) or not wait_for_tcp(http, proc, 900.0):
                print("ours did not start")
                sys.exit(1)
            base = "http://127.0.0.1:%d/rest/user/10000@127.0.0.1/accounts?" % http
            for label, query in PAGES.items():
                code, page = fetch(base + query, [AUTH])
                if code != "200" or page.count(b'"type":"extensions"') != 100:
                    print("no %s: %s %r" % (label, code, page[:200]))
                    sys.exit(1)
                bodies[label] = page
            for label, query in PAGES.items():
                ours[label] = measure("ours, " + label, proc, base + query, [AUTH], args.seconds)
        finally:
            stop(proc)
        www = os.path.join(run_dir, "www")
        os.makedirs(www, exist_ok=True)
        for label, page in bodies.items():
            with open(os.path.join(www, label.replace(" ", "") + ".json"), "wb") as f:
                f.write(page)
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
                base = "http://127.0.0.1:%d/" % nginx_http
                for label in PAGES:
                    peer[label] = measure("nginx, " + label, nginx, base + label.replace(" ", "") + ".json", [AUTH],
                                          args.seconds)
            else:
                print("nginx did not start")
        finally:
            stop(nginx)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("wrk keep-alive with %d connections, %d s each; pages of %d and %d bytes"
          % (CONNECTIONS, args.seconds, len(bodies.get("page 1", b"")), len(bodies.get("page 50", b""))))
    ok = True
    for label in PAGES:
        ok = report("account list " + label, ours.get(label), peer.get(label)) and ok
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
