#!/usr/bin/python3
"""A domain administrator's extension list beside nginx, in one run: page 1
and page 200 (size 50) of rest/domain/127.0.0.1/extensions among 10,000
extensions.

extensions_setup prepares the folder (domain 127.0.0.1, extensions
10000..19999) and the real program is started on it. wrk (keep-alive, 50
connections) asks the program, as the main administrator (the empty
password works from this machine on a fresh folder), for each page; nginx
(one worker, no access log) serves files holding the same bytes (each page
fetched from the program once), with the same headers.

It prints the rate and the CPU-seconds per 1000 requests of each server
(utime+stime of its whole process tree from /proc), the ratio ours /
nginx's for each page, and page 200's cost over page 1's. The aims: a
ratio of at most 4, and page 200 within 1.5 times page 1.

Measured on the shared 8-vCPU machine while tests ran (2026-12-15, 5 s
runs): page 1 0.202 CPU-s per 1000 against nginx's 0.013 (ratio 15.3),
page 200 0.230 (ratio 18.1), page 200 / page 1 1.14. Before the name order
was kept between requests every page cost about 27 CPU-s per 1000 (the
10,000 names looked up and sorted per request); what is left is the 50
objects themselves (the cell reads, alias, cell, device and picture
look-ups and credential checks of each extension), above the aim of 4.

Then the whole list of a domain of 200 extensions (the same GET without a
page), beside nginx serving its bytes; the aim: a ratio of at most 2.5.

Usage: bench/extensions_rest_compare.py BUILD_DIR [--seconds N]. Loopback
only; every step is bounded in time and every server is stopped at the end.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_compare import CONNECTIONS, arguments, compare, load, report, tools_missing  # noqa: E402

AUTH = "Authorization: Basic YWRtaW46"  # "admin:" with the empty password
PAGES = {"page 1": "page=1&size=50", "page 200": "page=200&size=50"}
PATH = "/rest/domain/127.0.0.1/extensions?"
LIST_COUNT = 200


def check(label, count=50):
    def refused(code, page):
        if code != "200" or page.count(b'"id":') != count:
            return "no %s: %s %r" % (label, code, page[:200])
        return None
    return refused


def main():
    args = arguments()
    if tools_missing("extension-list"):
        return
    loads = [load(label, label, PATH + query, [AUTH], label.replace(" ", "") + ".json", check(label))
             for label, query in PAGES.items()]
    # Ten thousand extensions take a while to load on a busy machine.
    ours, peer, bodies = compare(args.build, args.seconds, "pbx-extensions-rest-", "extensions_setup",
                                 lambda base, output: loads, "types { application/json json; }",
                                 setup_timeout=600, http_limit=900.0)
    print("wrk keep-alive with %d connections, %d s each; pages of %d and %d bytes"
          % (CONNECTIONS, args.seconds, len(bodies.get("page 1", b"")), len(bodies.get("page 200", b""))))
    ok = True
    for label in PAGES:
        ok = report("extension list " + label, ours.get(label), peer.get(label), 4) and ok
    if ours.get("page 1") and ours.get("page 200") and ours["page 1"]["cpu_per_1000"] > 0:
        print("page 200 / page 1: %.2f (aim: at most 1.5)"
              % (ours["page 200"]["cpu_per_1000"] / ours["page 1"]["cpu_per_1000"]))
    label = "list of %d" % LIST_COUNT
    ours, peer, bodies = compare(args.build, args.seconds, "pbx-extensions-list-", "extensions_setup",
                                 lambda base, output: [load(label, label, PATH[:-1], [AUTH], "list.json",
                                                            check(label, LIST_COUNT))],
                                 "types { application/json json; }", setup_timeout=600, http_limit=900.0,
                                 setup_words=[LIST_COUNT])
    print("wrk keep-alive with %d connections, %d s each; a list of %d bytes"
          % (CONNECTIONS, args.seconds, len(bodies.get(label, b""))))
    ok = report("extension " + label, ours.get(label), peer.get(label), 2.5) and ok
    print("machine load: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
