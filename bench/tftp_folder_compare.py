#!/usr/bin/python3
"""Downloads of a large tftp-folder file beside nginx, in one run.

Prepares a folder with web_tls_setup (HTTP, HTTPS and SIP over TLS on
loopback) and puts a 30 MB file into its "tftp" folder; starts the real
program on it and lets 20 curl clients download /tftp/big.bin at once, then
does the same against nginx (one worker, sendfile, no access log) serving
the same folder. Each side's wall-clock time for all 20 downloads, the CPU
time of its process tree and the ratio ours / nginx's are printed; every
download is checked whole against the file. Aim: ours at most 2x nginx's
time.

Measured on the shared 8-vCPU machine (2026-12-15, two runs): ours
0.57-0.61 s, nginx 0.49-1.00 s (time ratio 0.61-1.15); CPU 0.33-0.35 s
against nginx's 0.02-0.03 s, since ours reads the file into user space
piece by piece where nginx hands it to sendfile.

Usage: bench/tftp_folder_compare.py BUILD_DIR [--clients N] [--megabytes N].
Loopback only; every server is stopped at the end. Without nginx or curl
the comparison is left out.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from sip_bench import stop, tree_cpu_seconds, wait_for_sip  # noqa: E402
from web_compare import prepare, running_nginx, setup_ports, start_program  # noqa: E402


def downloads(url, clients, digest, run_dir, proc):
    """Wall-clock seconds and CPU seconds of the server for the clients at
    once; None when a download is not whole."""
    before = tree_cpu_seconds(proc.pid)
    start = time.time()
    runs = [subprocess.Popen(["curl", "-s", "--max-time", "600", "-o", os.path.join(run_dir, "got-%d.bin" % i), url])
            for i in range(clients)]
    for run in runs:
        run.wait()
    elapsed = time.time() - start
    cpu = tree_cpu_seconds(proc.pid) - before
    for i in range(clients):
        name = os.path.join(run_dir, "got-%d.bin" % i)
        with open(name, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() != digest:
                print("download %d of %s is not whole" % (i, url))
                return None
        os.remove(name)
    return elapsed, cpu


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--clients", type=int, default=20)
    parser.add_argument("--megabytes", type=int, default=30)
    args = parser.parse_args()
    if not shutil.which("curl"):
        print("curl not installed: no tftp-folder figures")
        return
    run_dir = tempfile.mkdtemp(prefix="pbx-tftp-")
    try:
        sip, http, https, tls = setup_ports(True)
        prepare(args.build, "web_tls_setup", run_dir, [sip, http, https, tls])
        os.makedirs(os.path.join(run_dir, "tftp"), exist_ok=True)
        content = os.urandom(args.megabytes * 1000 * 1000)
        digest = hashlib.sha256(content).hexdigest()
        with open(os.path.join(run_dir, "tftp", "big.bin"), "wb") as f:
            f.write(content)
        proc = start_program(args.build, run_dir)
        try:
            if not wait_for_sip(sip, proc):
                print("ours did not answer on 127.0.0.1:%d" % sip)
                sys.exit(1)
            ours = downloads("http://127.0.0.1:%d/tftp/big.bin" % http, args.clients, digest, run_dir, proc)
        finally:
            stop(proc)
        if ours is None:
            sys.exit(1)
        print("ours: %d downloads of %d MB in %.2f s, CPU %.2f s" % (args.clients, args.megabytes, ours[0], ours[1]))
        peer = None
        if shutil.which("nginx"):
            with running_nginx(run_dir, "types { application/octet-stream bin; }", root=run_dir) as (nginx, port):
                if nginx:
                    peer = downloads("http://127.0.0.1:%d/tftp/big.bin" % port, args.clients, digest, run_dir, nginx)
        else:
            print("nginx not installed: no reference figures")
        if peer:
            print("nginx: %d downloads of %d MB in %.2f s, CPU %.2f s" % (args.clients, args.megabytes, peer[0],
                                                                          peer[1]))
            print("tftp folder, %d parallel downloads of %d MB: time ratio ours / nginx %.2f (aim: at most 2), "
                  "CPU ratio %.2f" % (args.clients, args.megabytes, ours[0] / peer[0],
                                      ours[1] / peer[1] if peer[1] > 0 else 0.0))
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


if __name__ == "__main__":
    main()
