"""The runner the web benchmarks share: the real program started on a
folder its bench setup program prepared, wrk (keep-alive) against it, then
nginx (one worker, no access log) serving the same bytes from files to the
same wrk command, and the CPU-seconds per 1000 requests of each server
(utime+stime of its whole process tree from /proc).

Every script keeps its own description, loads and figures; what they share
stands here once, so that the servers are started, measured and stopped the
same way for every comparison. Loopback only; every step is bounded in time
and every server is stopped at the end.
"""
import argparse
import contextlib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import free_udp_port, stop, tree_cpu_seconds, wait_for_sip  # noqa: E402

CONNECTIONS = 50

# The folder is private to this user: when root runs it, the worker stays
# root rather than nginx's default unprivileged user.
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
    %(types)s
    client_body_temp_path %(run)s/tmp;
    proxy_temp_path %(run)s/tmp;
    fastcgi_temp_path %(run)s/tmp;
    server {
        listen 127.0.0.1:%(http)d;
%(server)s        root %(root)s;
    }
}
"""


def nginx_conf(run_dir, http, types, root=None, server=""):
    """nginx.conf text for the folder: HTTP on http, root (run_dir/www by
    default), server: further lines of the server block."""
    return NGINX_CONF % {"run": run_dir, "http": http, "types": types, "server": server,
                         "root": root or os.path.join(run_dir, "www"),
                         "user": "user root root;" if os.getuid() == 0 else ""}


def free_tcp_port(taken=()):
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if port not in taken:
            return port


def wait_for_tcp(port, proc, limit=120.0):
    end = time.time() + limit
    while time.time() < end and proc.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return True
        except OSError:
            time.sleep(0.2)
    return False


def arguments():
    """BUILD_DIR and --seconds, the words every web comparison takes."""
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--seconds", type=int, default=10, help="seconds of each wrk run")
    return parser.parse_args()


def tools_missing(what):
    """True (after saying so) when wrk, nginx or curl is not installed."""
    if shutil.which("wrk") and shutil.which("nginx") and shutil.which("curl"):
        return False
    print("wrk, nginx or curl not installed: no %s figures" % what)
    return True


def run_wrk(url, headers, seconds, connections=CONNECTIONS):
    """(requests, errors, seconds) of one wrk run; a non-2xx/3xx answer or a
    socket error counts as an error."""
    command = ["wrk", "-t", "2", "-c", str(connections), "-d", "%ds" % seconds, "--timeout", "10s"]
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


def measure(label, proc, url, headers, seconds, connections=CONNECTIONS):
    """The rate and CPU-seconds per 1000 requests of proc's process tree
    over one wrk run, after a short one that warms connections and caches;
    None when no request or any error was counted."""
    run_wrk(url, headers, 2, connections)
    before = tree_cpu_seconds(proc.pid)
    requests, errors, elapsed = run_wrk(url, headers, seconds, connections)
    cpu = tree_cpu_seconds(proc.pid) - before
    figures = {"rate": requests / elapsed if elapsed else 0.0,
               "cpu_per_1000": cpu * 1000.0 / requests if requests else 0.0, "errors": errors}
    print("%s: %d requests in %.1f s (%.0f/s), %d errors; CPU %.2f s = %.4f CPU-s per 1000 requests"
          % (label, requests, elapsed, figures["rate"], errors, cpu, figures["cpu_per_1000"]))
    return figures if requests and not errors else None


def fetch(url, headers):
    """(status code text, body bytes) of one GET with curl."""
    command = ["curl", "-s", "--max-time", "30", "-o", "-", "-w", "\n%{http_code}"]
    for header in headers:
        command += ["-H", header]
    out = subprocess.run(command + [url], stdout=subprocess.PIPE).stdout
    body, _, code = out.rpartition(b"\n")
    return code.decode(), body


def report(what, ours, peer, aim):
    """Prints ours and nginx's figures and their ratio; False when ours failed."""
    prefix = what + ": " if what else ""
    if not ours:
        print("%sours failed" % prefix)
        return False
    line = "%sours %.0f/s %.4f CPU-s per 1000" % (prefix, ours["rate"], ours["cpu_per_1000"])
    if peer and peer["cpu_per_1000"] > 0:
        line += "; nginx %.0f/s %.4f CPU-s per 1000; ratio %.2f (aim: at most %s)" % (
            peer["rate"], peer["cpu_per_1000"], ours["cpu_per_1000"] / peer["cpu_per_1000"], aim)
    print(line)
    return True


def setup_ports(tls):
    """The SIP (UDP) and HTTP ports of the folder, with HTTPS and SIP-TLS
    ones when its setup program takes them."""
    sip, http = free_udp_port(), free_tcp_port()
    if not tls:
        return [sip, http]
    https = free_tcp_port((http,))
    return [sip, http, https, free_tcp_port((http, https))]


def prepare(build, setup, run_dir, ports, timeout=None, words=()):
    """Runs the bench setup program on run_dir (its ports, then words);
    what it printed."""
    return subprocess.run([os.path.join(build, "bench", setup), run_dir] + [str(p) for p in ports] +
                          [str(w) for w in words],
                          check=True, stdout=subprocess.PIPE, universal_newlines=True, timeout=timeout).stdout


def start_program(build, run_dir):
    """The real program started on run_dir, its output in output.txt there."""
    with open(os.path.join(run_dir, "output.txt"), "w") as out:
        return subprocess.Popen([os.path.abspath(os.path.join(build, "pbx")), "--no-daemon", "--dir", "."],
                                cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)


@contextlib.contextmanager
def running_program(build, run_dir, sip, http, http_limit=120.0):
    """The started program once it answers SIP and HTTP; stopped on leaving.
    Exits with 1 when it does not start."""
    proc = start_program(build, run_dir)
    try:
        if not wait_for_sip(sip, proc) or not wait_for_tcp(http, proc, http_limit):
            print("ours did not start")
            sys.exit(1)
        yield proc
    finally:
        stop(proc)


def write_files(root, files):
    """Writes {relative name: bytes} below root."""
    for name, content in files.items():
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)


@contextlib.contextmanager
def running_nginx(run_dir, types, root=None):
    """(process, port) of nginx serving root (run_dir/www by default), or
    (None, port) after saying so when it did not start; stopped on leaving."""
    port = free_tcp_port()
    os.makedirs(os.path.join(run_dir, "tmp"), exist_ok=True)
    conf = os.path.join(run_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(nginx_conf(run_dir, port, types, root=root))
    proc = subprocess.Popen(["nginx", "-c", conf, "-p", run_dir, "-e", os.path.join(run_dir, "nginx-error.log")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if wait_for_tcp(port, proc):
            yield proc, port
        else:
            print("nginx did not start")
            yield None, port
    finally:
        stop(proc)


class load:
    """One wrk load: a GET of path on the program with headers, then of
    file (below nginx's www) on nginx with peer_headers. check(code, body)
    gives the line that refuses the program's first answer, or None; file
    holds that answer unless source names a file of the folder to serve."""

    def __init__(self, key, label, path, headers, file, check, peer_label=None, peer_headers=None, source=None):
        self.key, self.label, self.path, self.headers, self.file, self.check = key, label, path, headers, file, check
        self.peer_label = peer_label if peer_label is not None else label
        self.peer_headers = peer_headers if peer_headers is not None else headers
        self.source = source


def labelled(server, label):
    return "%s, %s" % (server, label) if label else server


def compare(build, seconds, prefix, setup, loads_for, types, tls_ports=False, setup_timeout=None,
            http_limit=120.0, setup_words=()):
    """Runs every load against the program started on a folder setup
    prepared (given its ports, then setup_words), then against nginx
    serving the same bytes.

    loads_for(base, setup_output) gives the loads once the program answers
    at base (or None, after saying why, to give up). Each load's first
    answer is checked before any is measured. Exits with 1 when the program
    does not start or an answer is refused; otherwise ({key: figures or
    None} of ours, the same of nginx, {key: body})."""
    run_dir = tempfile.mkdtemp(prefix=prefix)
    ours, peer, bodies = {}, {}, {}
    try:
        ports = setup_ports(tls_ports)
        output = prepare(build, setup, run_dir, ports, setup_timeout, setup_words)
        with running_program(build, run_dir, ports[0], ports[1], http_limit) as proc:
            base = "http://127.0.0.1:%d" % ports[1]
            loads = loads_for(base, output)
            if loads is None:
                sys.exit(1)
            for each in loads:
                code, body = fetch(base + each.path, each.headers)
                refused = each.check(code, body)
                if refused:
                    print(refused)
                    sys.exit(1)
                bodies[each.key] = body
            for each in loads:
                ours[each.key] = measure(labelled("ours", each.label), proc, base + each.path, each.headers,
                                         seconds)
        www = os.path.join(run_dir, "www")
        os.makedirs(www, exist_ok=True)
        write_files(www, {each.file: bodies[each.key] for each in loads if not each.source})
        for each in loads:
            if each.source:
                shutil.copy(os.path.join(run_dir, each.source), os.path.join(www, each.file))
        with running_nginx(run_dir, types) as (nginx, port):
            if nginx:
                base = "http://127.0.0.1:%d/" % port
                for each in loads:
                    peer[each.key] = measure(labelled("nginx", each.peer_label), nginx, base + each.file,
                                             each.peer_headers, seconds)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
    return ours, peer, bodies
