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
import base64
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_compare import (arguments, fetch, measure, prepare, report, running_nginx, running_program,  # noqa: E402
                         setup_ports, write_files)

FILE = "/000413be0c00.cfg"
FILE_BYTES = 4096
CONNECTIONS = 20
AUTHORIZATION = "Authorization: Basic " + base64.b64encode(b"1000:webpw1000").decode()


def measure_file(label, proc, url, seconds):
    body = fetch(url, [AUTHORIZATION])[1]
    if len(body) != FILE_BYTES:
        print("%s: %s gave %d bytes, not %d" % (label, url, len(body), FILE_BYTES))
        return None
    return measure(label, proc, url, [AUTHORIZATION], seconds, CONNECTIONS)


def main():
    args = arguments()
    if not shutil.which("wrk") or not shutil.which("nginx"):
        print("wrk or nginx not installed: no provisioning comparison")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-provisioning-")
    try:
        sip, http = setup_ports(False)
        prepare(args.build, "provisioning_setup", run_dir, [sip, http])
        with running_program(args.build, run_dir, sip, http) as proc:
            url = "http://127.0.0.1:%d%s" % (http, FILE)
            content = fetch(url, [AUTHORIZATION])[1]
            mine = measure_file("ours", proc, url, args.seconds)
        peer = None
        if mine:
            write_files(os.path.join(run_dir, "www"), {FILE.lstrip("/"): content})
            with running_nginx(run_dir, "default_type text/plain;") as (nginx, port):
                if nginx:
                    peer = measure_file("nginx", nginx, "http://127.0.0.1:%d%s" % (port, FILE), args.seconds)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("4 KiB generated provisioning file, wrk keep-alive with %d connections and Basic, %d s each"
          % (CONNECTIONS, args.seconds))
    if not report("", mine, peer, 3):
        sys.exit(1)


if __name__ == "__main__":
    main()
