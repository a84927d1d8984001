#!/usr/bin/python3
"""A page of the web interface expanded from its template beside nginx
serving the expanded bytes, in one run.

webui_setup prepares the folder (domain 127.0.0.1, extension 1000, the
stored template "bench.htm" of 16 KiB with 200 "{lng" text tags, their
English texts in "vizori/dict.json") and the real program is started on it.
The main administrator logs in over REST (the empty password works from
this machine on a fresh folder) and wrk (keep-alive, 50 connections) asks
for /bench.htm with that session's cookie; every answer expands the
template again. nginx (one worker, no access log) then serves a file
holding the same bytes, fetched from the program once, to the same wrk
command.

It prints the rate and the CPU-seconds per 1000 pages of each server
(utime+stime of its whole process tree from /proc) and the ratio ours /
nginx's. The aim is a ratio of at most 3.

Measured on the shared 8-vCPU machine (2026-12-15, 5 s runs, other work
running): first 0.198 CPU-s per 1000 pages against nginx's 0.0108 (ratio
18.3), the text views and session look-ups made per tag taking the one
string lock each time; with the scan by offsets, the per-page look-ups and
one-word texts copied straight from the dictionary, 0.070 against 0.0127,
ratio 5.6 (runs vary between 5 and 6), still above the aim. What is left
per tag is the dictionary's three map searches (text comparisons) and the
appends to the page; per request, the HTTP and session handling.

Usage: bench/webui_page_compare.py BUILD_DIR [--seconds N]. Loopback only;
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
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from register_compare import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from users_rest_compare import NGINX_CONF, fetch, measure  # noqa: E402
from web_tls_compare import free_tcp_port, wait_for_tcp  # noqa: E402


def login(base):
    """The administrator's session cookie, or None."""
    request = urllib.request.Request(base + "/rest/system/session", method="POST",
                                     data=json.dumps({"name": "auth", "value": "admin "}).encode())
    try:
        with urllib.request.urlopen(request, timeout=30) as answer:
            cookies = answer.headers.get_all("Set-Cookie") or []
    except OSError as error:
        print("no login: %s" % error)
        return None
    for cookie in cookies:
        found = re.match(r"(session=[0-9a-z]+)", cookie)
        if found:
            return found.group(1)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    args = parser.parse_args()
    if not shutil.which("wrk") or not shutil.which("nginx") or not shutil.which("curl"):
        print("wrk, nginx or curl not installed: no template page figures")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-webui-page-")
    ours = peer = None
    page = b""
    try:
        sip, http = free_udp_port(), free_tcp_port()
        subprocess.run([os.path.join(args.build, "bench", "webui_setup"), run_dir, str(sip), str(http)],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(args.build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        try:
            if not wait_for_sip(sip, proc) or not wait_for_tcp(http, proc):
                print("ours did not start")
                sys.exit(1)
            base = "http://127.0.0.1:%d" % http
            cookie = login(base)
            if not cookie:
                print("the administrator could not log in")
                sys.exit(1)
            headers = ["Cookie: " + cookie]
            code, page = fetch(base + "/bench.htm", headers)
            if code != "200" or b"Setting number 198 <b>" not in page or b"{lng" in page:
                print("no expanded page: %s %r" % (code, page[:200]))
                sys.exit(1)
            ours = measure("ours, template page", proc, base + "/bench.htm", headers, args.seconds)
        finally:
            stop(proc)
        www = os.path.join(run_dir, "www")
        os.makedirs(www, exist_ok=True)
        with open(os.path.join(www, "bench.htm"), "wb") as f:
            f.write(page)
        os.makedirs(os.path.join(run_dir, "tmp"), exist_ok=True)
        nginx_http = free_tcp_port()
        conf = os.path.join(run_dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.replace("audio/wav wav;", "audio/wav wav; text/html htm;")
                    % {"run": run_dir, "http": nginx_http, "user": "user root root;" if os.getuid() == 0 else ""})
        nginx = subprocess.Popen(["nginx", "-c", conf, "-p", run_dir, "-e", os.path.join(run_dir, "nginx-error.log")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if wait_for_tcp(nginx_http, nginx):
                peer = measure("nginx, the same bytes", nginx, "http://127.0.0.1:%d/bench.htm" % nginx_http,
                               ["Cookie: session=x"], args.seconds)
            else:
                print("nginx did not start")
        finally:
            stop(nginx)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("wrk keep-alive, %d s each; expanded page of %d bytes" % (args.seconds, len(page)))
    if not ours:
        print("template page: ours failed")
        sys.exit(1)
    line = "template page: ours %.0f/s %.4f CPU-s per 1000" % (ours["rate"], ours["cpu_per_1000"])
    if peer and peer["cpu_per_1000"] > 0:
        line += "; nginx %.0f/s %.4f CPU-s per 1000; ratio %.2f (aim: at most 3)" % (
            peer["rate"], peer["cpu_per_1000"], ours["cpu_per_1000"] / peer["cpu_per_1000"])
    print(line)


if __name__ == "__main__":
    main()
