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
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_compare import CONNECTIONS, arguments, compare, load, report, tools_missing  # noqa: E402

AUTH = "Authorization: Basic YWRtaW46"  # "admin:" with the empty password
RANGE = "Range: bytes=100000-199999"


def book_refused(code, page):
    if code != "200" or b'"total":10000' not in page:
        return "no address-book page: %s %r" % (code, page[:200])
    return None


def part_refused(code, part):
    if code != "206" or len(part) != 100000:
        return "no 206 answer: %s, %d bytes" % (code, len(part))
    return None


def loads(base, setup_output):
    # The warm-up before each measured run builds the merged view once.
    message = re.search(r"message (\d+)", setup_output).group(1)
    return [load("book", "address book", "/rest/user/1000@127.0.0.1/adrbook?page=3&size=25", [AUTH], "book.json",
                 book_refused),
            load("wav", "206 of the WAV", "/rest/user/1000@127.0.0.1/message/" + message, [AUTH, RANGE], "bench.wav",
                 part_refused, source=os.path.join("recordings", "bench.wav"))]


def main():
    args = arguments()
    if tools_missing("address-book or byte-range"):
        return
    ours, peer, bodies = compare(args.build, args.seconds, "pbx-users-rest-", "users_setup", loads,
                                 "types { application/json json; audio/wav wav; }")
    print("wrk keep-alive with %d connections, %d s each; page of %d bytes, parts of 100000 bytes"
          % (CONNECTIONS, args.seconds, len(bodies["book"])))
    ok = report("address-book page", ours.get("book"), peer.get("book"), 2)
    ok = report("206 of a 300 KB WAV", ours.get("wav"), peer.get("wav"), 2) and ok
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
