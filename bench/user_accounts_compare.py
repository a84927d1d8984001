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
the aim of 4: a page asked for again is sent from its kept text while no
table, the name format setting and the set of open WebSocket channels
changed. Earlier figures:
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
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_compare import CONNECTIONS, arguments, compare, load, report, tools_missing  # noqa: E402

AUTH = "Authorization: Basic YWRtaW46"  # "admin:" with the empty password
PAGES = {"page 1": "size=100&page=1", "page 50": "size=100&page=50"}
PATH = "/rest/user/10000@127.0.0.1/accounts?"


def check(label):
    def refused(code, page):
        if code != "200" or page.count(b'"type":"extensions"') != 100:
            return "no %s: %s %r" % (label, code, page[:200])
        return None
    return refused


def main():
    args = arguments()
    if tools_missing("account-list"):
        return
    loads = [load(label, label, PATH + query, [AUTH], label.replace(" ", "") + ".json", check(label))
             for label, query in PAGES.items()]
    # Ten thousand extensions take a while to load on a busy machine.
    ours, peer, bodies = compare(args.build, args.seconds, "pbx-user-accounts-", "extensions_setup",
                                 lambda base, output: loads, "types { application/json json; }",
                                 setup_timeout=600, http_limit=900.0)
    print("wrk keep-alive with %d connections, %d s each; pages of %d and %d bytes"
          % (CONNECTIONS, args.seconds, len(bodies.get("page 1", b"")), len(bodies.get("page 50", b""))))
    ok = True
    for label in PAGES:
        ok = report("account list " + label, ours.get(label), peer.get(label), 4) and ok
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
