#!/usr/bin/python3
"""Start-up and bulk creation at the size of a hosted tenant: COUNT
extensions (20,000 by default) made over REST in one domain, and in a second
run spread over 200 domains, then two restarts.

A fresh folder holds only "pbx.xml" (SIP UDP and HTTP on loopback); the
program is started on it, the domains are made with POST rest/system/domains
and the extensions with POST rest/domain/D/addacc, a CSV body of 500 lines
per request (type, alias, first and last name, SIP and web password). The
program is stopped and started twice more. For each run it prints the wall
time of the creation, of the first and the second start until HTTP answers
(from the start of the process to the first HTTP answer), and the RSS of
the program once it answers.

The aims: the first start takes at most twice the second (the first start
after a creation has nothing more to write than the second), and the
second start of COUNT extensions in one domain at most 1.5 times that of
COUNT over 200 domains (start-up grows with the rows, not with the size of
one domain).

Measured on the shared 15-core machine while tests and builds ran (load
15-40, 2026-12-30, the -O2 build tree): 20,000 in one domain made in 9-18 s,
first start 1.9-3.8 s, second 1.8-3.3 s; over 200 domains 11-14 s, 1.9-2.2 s
and 1.9-2.2 s; second start one domain / 200 domains 0.84-1.37; RSS 151 MiB.
Before the rows of an import and of the start-up check were written as one
batch: 22 minutes to make them, 394 s for the first start, 28.6 s against
8.9 s for the second.

Usage: bench/tenant_scale.py BUILD_DIR [--count N] [--domains N] [--keep].
Loopback only (the main administrator's empty password works from this
machine on a fresh folder); every step is bounded in time and the program
is stopped at the end.
"""
import argparse
import base64
import http.client
import json
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import free_udp_port, scratch, start_program, stop  # noqa: E402
from web_compare import free_tcp_port  # noqa: E402

CHUNK = 500
AUTH = {"Authorization": "Basic " + base64.b64encode(b"admin:").decode()}
# The cells of the password columns are encrypted under this key.
KEY = "AAECAwQFBgcICQoLDA0ODw=="
START_LIMIT = 3600.0
REQUEST_LIMIT = 1800.0


def write_settings(run_dir, sip, http_port):
    closed = ["ip_https_port", "ip_ldap_port", "ip_ldaps_port", "ip_sip_tcp_port", "ip_sip_tls_port",
              "ip_snmp_port", "ip_syslog_port"]
    elements = "".join("<%s></%s>" % (name, name) for name in closed)
    elements += "<ip_sip_udp_port>127.0.0.1:%d</ip_sip_udp_port>" % sip
    elements += "<ip_http_port>127.0.0.1:%d</ip_http_port>" % http_port
    elements += "<ip_dhcp_monitor>0</ip_dhcp_monitor><random>%s</random>" % KEY
    with open(os.path.join(run_dir, "pbx.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\r\n<pbx-config>%s</pbx-config>' % elements)


def request(port, method, path, body=None, limit=REQUEST_LIMIT):
    """(status, body bytes) of one request."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=limit)
    try:
        headers = dict(AUTH)
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=data, headers=headers)
        answer = connection.getresponse()
        return answer.status, answer.read()
    finally:
        connection.close()


def started(build, run_dir, port):
    """(process, seconds from its start until HTTP answers), or (None, 0)
    after saying why."""
    begin = time.monotonic()
    proc = start_program(build, run_dir)
    while time.monotonic() - begin < START_LIMIT:
        if proc.poll() is not None:
            print("the program ended with %s while starting" % proc.returncode)
            return None, 0
        try:
            status, _ = request(port, "GET", "/rest/system/domains", limit=30)
            if status:
                return proc, time.monotonic() - begin
        except (OSError, http.client.HTTPException):
            time.sleep(0.05)
    print("the program did not answer HTTP within %d s" % START_LIMIT)
    stop(proc)
    return None, 0


def rss_mib(proc):
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def csv_chunks(count, domains):
    """(domain name, CSV text) per request: the extensions 100000 and up,
    dealt out to the domains in turn, CHUNK lines a request."""
    per_domain = {d: [] for d in domains}
    for i in range(count):
        per_domain[domains[i % len(domains)]].append(100000 + i)
    for domain, numbers in per_domain.items():
        for at in range(0, len(numbers), CHUNK):
            lines = ["type;alias;first_name;display_name;password;web_pass"]
            for n in numbers[at:at + CHUNK]:
                lines.append("extensions;%d;First%d;Last%d;Sip-%d-pw;Web-%d-pw" % (n, n, n, n, n))
            yield domain, "\n".join(lines) + "\n"


def one_run(build, count, domain_count, keep):
    """The figures of one run, or None when it failed (said why)."""
    with scratch("pbx-tenant-scale-", keep) as run_dir:
        sip, http_port = free_udp_port(), free_tcp_port()
        write_settings(run_dir, sip, http_port)
        proc, _ = started(build, run_dir, http_port)
        if proc is None:
            return None
        figures = {}
        try:
            domains = ["d%03d.example.com" % i for i in range(domain_count)]
            status, body = request(http_port, "POST", "/rest/system/domains", domains)
            if status != 200:
                print("the domains were not made: %s %r" % (status, body[:200]))
                return None
            begin = time.monotonic()
            for domain, text in csv_chunks(count, domains):
                status, body = request(http_port, "POST", "/rest/domain/%s/addacc" % domain,
                                       {"type": "", "csv": text})
                if status != 200:
                    print("an import into %s was refused: %s %r" % (domain, status, body[:200]))
                    return None
            figures["create"] = time.monotonic() - begin
        finally:
            stop(proc)
        for key in ("first", "second"):
            proc, seconds = started(build, run_dir, http_port)
            if proc is None:
                return None
            try:
                figures[key] = seconds
                figures["rss_" + key] = rss_mib(proc)
                if key == "second":
                    status, body = request(http_port, "GET", "/rest/domain/%s/extensions?page=1&size=1" % domains[0])
                    figures["answers"] = status == 200
            finally:
                stop(proc)
        return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--count", type=int, default=20000, help="extensions made in each run")
    parser.add_argument("--domains", type=int, default=200, help="domains of the second run")
    parser.add_argument("--keep", action="store_true", help="keep the folders")
    args = parser.parse_args()
    results = {}
    for domain_count in (1, args.domains):
        label = "%d extensions in %d domain%s" % (args.count, domain_count, "" if domain_count == 1 else "s")
        figures = one_run(args.build, args.count, domain_count, args.keep)
        if figures is None:
            print("%s: failed" % label)
            sys.exit(1)
        results[domain_count] = figures
        print("%s: creation %.1f s (%.2f ms per extension); first start %.2f s, second start %.2f s "
              "(first / second %.2f, aim: at most 2); RSS %.0f MiB after the first start, %.0f MiB after the second"
              % (label, figures["create"], figures["create"] * 1000.0 / args.count, figures["first"],
                 figures["second"], figures["first"] / max(figures["second"], 1e-9), figures["rss_first"],
                 figures["rss_second"]))
        sys.stdout.flush()
    one, many = results[1], results[args.domains]
    print("second start, one domain / %d domains: %.2f (aim: at most 1.5)"
          % (args.domains, one["second"] / max(many["second"], 1e-9)))
    print("machine load: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
