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
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_compare import CONNECTIONS, arguments, compare, load, report, tools_missing  # noqa: E402

PATH = "/rest/system/session"


def curl(args):
    return subprocess.run(["curl", "-s", "--max-time", "30"] + args, stdout=subprocess.PIPE,
                          universal_newlines=True).stdout


def user_cookie(base):
    """The session cookie of extension 1000, through a login token."""
    url = base + PATH
    token = curl(["-u", "admin:", "-X", "POST", "--data-binary",
                  json.dumps({"name": "3rd", "domain": "127.0.0.1", "username": "1000"}), url])
    if not re.fullmatch(r'"[0-9a-z]{20}"', token):
        print("no login token: %r" % token)
        return None
    head = subprocess.run(["curl", "-s", "--max-time", "30", "-D", "-", "-o", "/dev/null", "-X", "POST",
                           "--data-binary", json.dumps({"name": "session", "value": token[1:-1]}), url],
                          stdout=subprocess.PIPE, universal_newlines=True).stdout
    found = re.search(r"Set-Cookie: (session=[0-9a-z]{20})", head)
    return found.group(1) if found else None


def session_refused(code, body):
    text = body.decode(errors="replace")
    if '"type":"user"' not in text:
        return "the cookie does not name a user's session: %s" % text
    return None


def loads(base, setup_output):
    cookie = user_cookie(base)
    if not cookie:
        return None
    return [load("session", "", PATH, ["Cookie: " + cookie], PATH.lstrip("/"), session_refused)]


def main():
    args = arguments()
    if tools_missing("REST session"):
        return
    ours, peer, bodies = compare(args.build, args.seconds, "pbx-rest-session-", "web_tls_setup", loads,
                                 "types { text/css css; }", tls_ports=True)
    print("GET %s with a user's cookie (%d bytes), wrk keep-alive with %d connections, %d s each"
          % (PATH, len(bodies["session"]), CONNECTIONS, args.seconds))
    if not report("", ours.get("session"), peer.get("session"), 2):
        sys.exit(1)


if __name__ == "__main__":
    main()
