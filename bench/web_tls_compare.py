#!/usr/bin/python3
"""Web pages over HTTP and HTTPS beside nginx, digest REGISTERs over TLS
beside Kamailio, in one run.

Prepares a folder with web_tls_setup (the registration domain of
register_setup, a 4 KiB row "css/bench.css" of the table "webpages", HTTP,
HTTPS and SIP over TLS on loopback) and starts the real program on it. Then:

- web: wrk (keep-alive, 50 connections) fetches /css/bench.css over HTTP
  and over HTTPS from the program, then the same from nginx (one worker, no
  access log, keep-alive without a request limit) serving the same bytes
  with the same certificate and key.
- SIP over TLS: an asyncio `ssl` client (the same for both servers) keeps
  connections open and registers the users of bench/sipp/users.csv over
  them at a fixed rate (REGISTER, 401, REGISTER with Authorization, 200),
  first at the program's SIP-TLS port, then at Kamailio with its tls module
  (bench/kamailio/kamailio.cfg with WITH_AUTH and WITH_TLS).

For each step it prints the rate, CPU-seconds per 1000 units (requests, or
REGISTER transactions) as utime+stime of the server's whole process tree from
/proc, the peer's figure and the ratio ours / peer's (below 1: we use less
CPU). Connections are opened before the measured time, so the figures are of
keep-alive traffic, not of handshakes. The peers are held to the TLS version
and cipher that ours chooses for a default client; each server's choice is
printed.

Measured on the shared 8-vCPU machine (2026-12-14, defaults, two runs,
every side on TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256), CPU-s per 1000, ours /
peer's: HTTP 0.0144-0.0159 / 0.0125-0.0174 (ratio 0.91-1.15), HTTPS
0.0204-0.0255 / 0.0167-0.0204 (1.22-1.25), REGISTER transactions over TLS
0.206-0.223 / 0.118-0.123 (1.67-1.88). Both web servers ran one core flat
out (wrk's own share of the 8 cores bounds the rates); the registrations
were all answered at the offered rate. Where ours spends the REGISTER time
(perf, cpu-clock): about a third in thread hand-offs (futex waits and wakes,
condition signals), then socket polling and map look-ups keyed by strings;
TLS record work is under 1 %.

Usage: bench/web_tls_compare.py BUILD_DIR [--seconds N] [--rate N]
[--register-seconds N]. Loopback only; every step is bounded in time and
every server is stopped at the end. Without wrk, nginx or Kamailio's tls
module the steps that need them are left out.
"""
import argparse
import asyncio
import hashlib
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from web_compare import (free_tcp_port, nginx_conf, prepare, run_wrk, setup_ports, start_program,  # noqa: E402
                         wait_for_tcp)

PAGE = "/css/bench.css"
PAGE_BYTES = 4096
CONNECTIONS = 50
KAMAILIO_TLS_MODULE = "/usr/lib/x86_64-linux-gnu/kamailio/modules/tls.so"
# REGISTER, 401, REGISTER with Authorization, 200: two transactions.
TRANSACTIONS_PER_REGISTRATION = 2
FIRST_USER, LAST_USER = 1000, 1999


def client_context():
    # The servers present the program's built-in certificate: the client
    # measures the road, it does not judge the certificate.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def wait_for_tls(port, proc, limit=120.0):
    """Tries a TLS handshake until one succeeds; the version and cipher."""
    end = time.time() + limit
    while time.time() < end and proc.poll() is None:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
                with client_context().wrap_socket(raw) as s:
                    return "%s %s" % (s.version(), s.cipher()[0])
        except OSError:
            time.sleep(0.2)
    return None


# ---------------------------------------------------------------- web (wrk)

def check_page(url):
    """The page's bytes as the server sends them, or None."""
    out = subprocess.run(["curl", "-sk", "--max-time", "30", url], stdout=subprocess.PIPE).stdout
    return out if len(out) == PAGE_BYTES else None


def measure_web(label, proc, url, seconds):
    if check_page(url) is None:
        print("%s: %s did not give the %d-byte page" % (label, url, PAGE_BYTES))
        return None
    run_wrk(url, [], 2)  # warm-up: connections, caches, the first growth of buffers
    before = tree_cpu_seconds(proc.pid)
    requests, errors, elapsed = run_wrk(url, [], seconds)
    cpu = tree_cpu_seconds(proc.pid) - before
    figures = {"rate": requests / elapsed if elapsed else 0.0, "cpu": cpu,
               "cpu_per_1000": cpu * 1000.0 / requests if requests else 0.0, "errors": errors}
    print("%s: %s: %d requests in %.1f s (%.0f/s), %d errors; CPU %.2f s = %.4f CPU-s per 1000 requests"
          % (label, url, requests, elapsed, figures["rate"], errors, cpu, figures["cpu_per_1000"]))
    return figures if requests else None


# The HTTPS half of nginx's server, with the program's certificate and key.
HTTPS_SERVER = """        listen 127.0.0.1:%(https)d ssl;
        ssl_certificate %(run)s/cert.pem;
        ssl_certificate_key %(run)s/key.pem;
        %(tls)s
"""


def same_suite(ours_tls):
    """(protocol, cipher) for a peer to choose what ours chose, or None.

    Ours speaks TLS 1.2 where the peers would choose TLS 1.3 with AES-256:
    the peers are held to the suite ours negotiates, so that both sides do
    the same record work."""
    if not ours_tls or not ours_tls.startswith("TLSv1.2 "):
        return None
    return "TLSv1.2", ours_tls.split()[1]


def nginx(run_dir, seconds, suite):
    if not shutil.which("nginx") or not shutil.which("wrk"):
        print("nginx or wrk not installed: no web reference figures")
        return None
    http, https = free_tcp_port(), 0
    https = free_tcp_port((http,))
    os.makedirs(os.path.join(run_dir, "tmp"), exist_ok=True)
    conf = os.path.join(run_dir, "nginx.conf")
    with open(conf, "w") as f:
        # The folder is private to this user: the worker stays the same user.
        tls = "ssl_protocols %s; ssl_ciphers %s;" % suite if suite else "ssl_protocols TLSv1.2 TLSv1.3;"
        f.write(nginx_conf(run_dir, http, "types { text/css css; }", server=HTTPS_SERVER % {
            "run": run_dir, "https": https, "tls": tls}))
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", run_dir, "-e", os.path.join(run_dir, "nginx-error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        tls = wait_for_tls(https, proc)
        if tls is None or not wait_for_tcp(http, proc):
            print("nginx did not start")
            with open(os.path.join(run_dir, "nginx-error.log"), errors="replace") as f:
                print(f.read()[-2000:], end="")
            return None
        print("nginx: HTTPS negotiates %s" % tls)
        return {"http": measure_web("nginx", proc, "http://127.0.0.1:%d%s" % (http, PAGE), seconds),
                "https": measure_web("nginx", proc, "https://127.0.0.1:%d%s" % (https, PAGE), seconds),
                "tls": tls}
    finally:
        stop(proc)


# ------------------------------------------------------ REGISTER over TLS

def digest_header(challenge, user, password, uri, method="REGISTER"):
    fields = dict((m.group(1).lower(), m.group(2) if m.group(2) is not None else m.group(3))
                  for m in re.finditer(r'(\w+)=(?:"([^"]*)"|([^\s,]+))', challenge))
    realm, nonce = fields.get("realm", ""), fields.get("nonce", "")
    ha1 = hashlib.md5(("%s:%s:%s" % (user, realm, password)).encode()).hexdigest()
    ha2 = hashlib.md5(("%s:%s" % (method, uri)).encode()).hexdigest()
    header = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=MD5' % (user, realm, nonce, uri)
    qop = fields.get("qop", "")
    if "auth" in [q.strip() for q in qop.split(",")]:
        cnonce = os.urandom(8).hex()
        response = hashlib.md5(("%s:%s:00000001:%s:auth:%s" % (ha1, nonce, cnonce, ha2)).encode()).hexdigest()
        header += ', qop=auth, nc=00000001, cnonce="%s", response="%s"' % (cnonce, response)
    else:
        response = hashlib.md5(("%s:%s:%s" % (ha1, nonce, ha2)).encode()).hexdigest()
        header += ', response="%s"' % response
    if "opaque" in fields:
        header += ', opaque="%s"' % fields["opaque"]
    return header


async def read_answer(reader):
    """The next SIP answer on the connection (requests from the server are skipped)."""
    while True:
        head = await reader.readuntil(b"\r\n\r\n")
        length = re.search(rb"\r\n(?:Content-Length|l)\s*:\s*(\d+)", head, re.IGNORECASE)
        if length and int(length.group(1)):
            await reader.readexactly(int(length.group(1)))
        if head.startswith(b"SIP/2.0 "):
            return head.decode(errors="replace")


class register_load:
    """Connections each registering their share of the users at a fixed rate."""

    def __init__(self, port, rate, connections):
        self.port, self.rate, self.connections = port, rate, connections
        self.ok = self.failed = 0
        self.running = True

    async def connection(self, index):
        users = list(range(FIRST_USER + index, LAST_USER + 1, self.connections))
        interval = self.connections / float(self.rate)
        cseq = {user: 1 for user in users}
        next_start = time.monotonic() + interval * index / self.connections
        while self.running:
            try:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection("127.0.0.1", self.port, ssl=client_context()), 10)
            except (OSError, asyncio.TimeoutError):
                self.failed += 1
                await asyncio.sleep(0.5)
                continue
            local = "%s:%d" % writer.get_extra_info("sockname")[:2]
            try:
                while self.running:
                    user = users[0]
                    users.append(users.pop(0))
                    delay = next_start - time.monotonic()
                    if delay > 0:
                        await asyncio.sleep(delay)
                    next_start = max(next_start + interval, time.monotonic() - 1.0)
                    if not self.running:
                        break
                    if await asyncio.wait_for(self.register(reader, writer, local, user, cseq), 10):
                        self.ok += 1
                    else:
                        self.failed += 1
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
                self.failed += 1
            finally:
                writer.close()

    async def register(self, reader, writer, local, user, cseq):
        uri = "sip:127.0.0.1"
        authorization = ""
        for attempt in range(2):
            cseq[user] += 1
            message = ("REGISTER %s SIP/2.0\r\nVia: SIP/2.0/TLS %s;branch=z9hG4bK-%s;rport\r\n"
                       "From: <sip:%d@127.0.0.1>;tag=t%d\r\nTo: <sip:%d@127.0.0.1>\r\n"
                       "Call-ID: tls-bench-%d@%s\r\nCSeq: %d REGISTER\r\n"
                       "Contact: <sip:%d@%s;transport=tls>\r\nExpires: 3600\r\nMax-Forwards: 70\r\n%s"
                       "User-Agent: bench\r\nContent-Length: 0\r\n\r\n"
                       % (uri, local, os.urandom(6).hex(), user, user, user, user, local, cseq[user], user,
                          local, authorization))
            writer.write(message.encode())
            answer = await read_answer(reader)
            code = answer[8:11]
            if code == "200":
                return True
            if code not in ("401", "407") or attempt:
                return False
            name = "WWW-Authenticate" if code == "401" else "Proxy-Authenticate"
            challenge = re.search(r"\r\n%s\s*:\s*([^\r\n]*)" % name, answer, re.IGNORECASE)
            if not challenge:
                return False
            header = "Authorization" if code == "401" else "Proxy-Authorization"
            authorization = "%s: %s\r\n" % (header, digest_header(challenge.group(1), str(user), "pw%d" % user, uri))
        return False

    async def run(self, proc, warm_seconds, seconds):
        tasks = [asyncio.ensure_future(self.connection(i)) for i in range(self.connections)]
        await asyncio.sleep(warm_seconds)
        warm = (self.ok, self.failed)
        before, started = tree_cpu_seconds(proc.pid), time.monotonic()
        self.ok = self.failed = 0
        await asyncio.sleep(seconds)
        cpu, elapsed = tree_cpu_seconds(proc.pid) - before, time.monotonic() - started
        ok, failed = self.ok, self.failed
        self.running = False
        await asyncio.wait(tasks, timeout=15)
        for t in tasks:
            t.cancel()
        return warm, ok, failed, cpu, elapsed


def measure_register(label, proc, port, rate, seconds):
    # Every user registers at least once before the measured time (warm-up
    # of 1000 users at the rate, and a little more), so both servers measure
    # re-registrations of existing bindings over open connections.
    warm_seconds = (LAST_USER - FIRST_USER + 1) / float(rate) + 3.0
    load = register_load(port, rate, CONNECTIONS)
    warm, ok, failed, cpu, elapsed = asyncio.run(load.run(proc, warm_seconds, seconds))
    if warm[1]:
        print("%s: warm-up: %d registrations done, %d failed" % (label, warm[0], warm[1]))
    transactions = ok * TRANSACTIONS_PER_REGISTRATION
    figures = {"rate": transactions / elapsed if elapsed else 0.0, "cpu": cpu, "ok": ok, "failed": failed,
               "cpu_per_1000": cpu * 1000.0 / transactions if transactions else 0.0}
    print("%s: %d registrations over TLS done, %d failed in %.1f s; %.0f REGISTER transactions/s; "
          "CPU %.2f s = %.4f CPU-s per 1000 REGISTER transactions"
          % (label, ok, failed, elapsed, figures["rate"], cpu, figures["cpu_per_1000"]))
    expected = rate * seconds
    if failed * 100 >= expected or ok < expected * 0.9:
        print("%s: over 1 %% of the registrations failed or under 90 %% of the offered rate reached" % label)
    return figures if ok else None


def kamailio(run_dir, rate, seconds, suite):
    if not shutil.which("kamailio") or not os.path.exists(KAMAILIO_TLS_MODULE):
        print("kamailio or its tls module not installed: no SIP-TLS reference figures")
        return None
    port = free_tcp_port()
    log = open(os.path.join(run_dir, "kamailio.log"), "w")
    proc = subprocess.Popen(["kamailio", "-f", os.path.join(HERE, "kamailio", "kamailio.cfg"), "-DD", "-E",
                             "-n", "4", "-m", "2048", "-M", "16", "-x", "tlsf", "-Y", run_dir,
                             "-P", os.path.join(run_dir, "k.pid"), "-A", "LISTEN=tls:127.0.0.1:%d" % port,
                             "-A", "WITH_AUTH", "-A", "WITH_TLS",
                             "-A", 'TLS_CERT="%s"' % os.path.join(run_dir, "cert.pem"),
                             "-A", 'TLS_KEY="%s"' % os.path.join(run_dir, "key.pem")] +
                            (["-A", 'TLS_METHOD="%s"' % suite[0], "-A", 'TLS_CIPHERS="%s"' % suite[1]] if suite else []),
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        tls = wait_for_tls(port, proc)
        if tls is None:
            print("kamailio did not answer TLS on 127.0.0.1:%d" % port)
            log.flush()
            with open(os.path.join(run_dir, "kamailio.log"), errors="replace") as f:
                print("".join(f.readlines()[-15:]), end="")
            return None
        print("kamailio: SIP-TLS negotiates %s" % tls)
        figures = measure_register("kamailio", proc, port, rate, seconds)
        if figures:
            figures["tls"] = tls
        return figures
    finally:
        stop(proc)
        log.close()


# ------------------------------------------------------------------ ours

def ours(build, run_dir, args):
    sip, http, https, tls = setup_ports(True)
    prepare(build, "web_tls_setup", run_dir, [sip, http, https, tls])
    proc = start_program(build, run_dir)
    try:
        if not wait_for_sip(sip, proc):
            print("ours did not answer on 127.0.0.1:%d" % sip)
            return None
        result = {"tls_https": wait_for_tls(https, proc), "tls_sip": wait_for_tls(tls, proc)}
        print("ours: HTTPS negotiates %s, SIP-TLS %s" % (result["tls_https"], result["tls_sip"]))
        if shutil.which("wrk"):
            result["http"] = measure_web("ours", proc, "http://127.0.0.1:%d%s" % (http, PAGE), args.seconds)
            result["https"] = measure_web("ours", proc, "https://127.0.0.1:%d%s" % (https, PAGE), args.seconds)
        result["register"] = measure_register("ours", proc, tls, args.rate, args.register_seconds)
        if args.hold:
            print("ours: pid %d held for %d s (profile it now)" % (proc.pid, args.hold))
            time.sleep(args.hold)
        return result
    finally:
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    parser.add_argument("--rate", type=int, default=500, help="registrations over TLS started per second")
    parser.add_argument("--register-seconds", type=int, default=20, help="seconds of the measured registrations")
    parser.add_argument("--hold", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    run_dir = tempfile.mkdtemp(prefix="pbx-web-tls-")
    try:
        own = ours(args.build, run_dir, args)
        if own is None:
            with open(os.path.join(run_dir, "output.txt"), errors="replace") as f:
                print("".join(f.readlines()[-15:]), end="")
            sys.exit(1)
        web_peer = nginx(run_dir, args.seconds, same_suite(own["tls_https"]))
        sip_peer = kamailio(run_dir, args.rate, args.register_seconds, same_suite(own["tls_sip"]))
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    print("4 KiB web page, wrk keep-alive with %d connections, %d s each; digest REGISTERs over TLS at %d/s "
          "for %d s" % (CONNECTIONS, args.seconds, args.rate, args.register_seconds))
    print("%-22s %12s %22s %12s %22s %8s" % ("", "ours /s", "ours CPU-s per 1000", "peer /s", "peer CPU-s per 1000",
                                            "ratio"))
    rows = [("HTTP (nginx)", own.get("http"), web_peer and web_peer["http"]),
            ("HTTPS (nginx)", own.get("https"), web_peer and web_peer["https"]),
            ("SIP-TLS REGISTER (kam)", own.get("register"), sip_peer)]
    for label, mine, peer in rows:
        if not mine:
            print("%-22s %12s" % (label, "failed"))
            continue
        line = "%-22s %12.0f %22.4f" % (label, mine["rate"], mine["cpu_per_1000"])
        if peer and peer["cpu_per_1000"] > 0:
            line += " %12.0f %22.4f %8.2f" % (peer["rate"], peer["cpu_per_1000"],
                                              mine["cpu_per_1000"] / peer["cpu_per_1000"])
        print(line)
    if not own.get("register") or (shutil.which("wrk") and not (own.get("http") and own.get("https"))):
        sys.exit(1)


if __name__ == "__main__":
    main()
