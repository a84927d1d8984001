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
import json
import os
import re
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_compare import arguments, compare, load, report, tools_missing  # noqa: E402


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


def page_refused(code, page):
    if code != "200" or b"Setting number 198 <b>" not in page or b"{lng" in page:
        return "no expanded page: %s %r" % (code, page[:200])
    return None


def loads(base, setup_output):
    cookie = login(base)
    if not cookie:
        print("the administrator could not log in")
        return None
    return [load("page", "template page", "/bench.htm", ["Cookie: " + cookie], "bench.htm", page_refused,
                 peer_label="the same bytes", peer_headers=["Cookie: session=x"])]


def main():
    args = arguments()
    if tools_missing("template page"):
        return
    ours, peer, bodies = compare(args.build, args.seconds, "pbx-webui-page-", "webui_setup", loads,
                                 "types { application/json json; audio/wav wav; text/html htm; }",
                                 setup_timeout=120)
    print("wrk keep-alive, %d s each; expanded page of %d bytes" % (args.seconds, len(bodies["page"])))
    if not report("template page", ours.get("page"), peer.get("page"), 3):
        sys.exit(1)


if __name__ == "__main__":
    main()
