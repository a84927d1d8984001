#!/usr/bin/python3
"""Memory of the whole program under a flood of refused INVITEs.

The attack it stands for: 2,500 INVITEs a second for 30 s from 5,000
loopback addresses (127.1.x.y), none acknowledged, none with credentials
(tests/data/sip/refusal_flood.py sends them). register_setup prepares the
folder (domain example.com, accounts 1000..1999, SIP on a free UDP port of
127.0.0.1).

Reports the resident set of the program before the flood, its peak during
it and its size 2 minutes after the flood ended, and checks the figures the
program is held to: the peak below 300 MB, and 2 minutes after the flood
within 50 MB of the start.

Usage: refusal_flood.py BUILD_DIR [--addresses N] [--rate R] [--seconds S]
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FLOOD = os.path.join(HERE, "..", "tests", "data", "sip", "refusal_flood.py")


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def resident_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def wait_for_sip(port, proc, limit=120.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.5)
    via = "127.0.0.1:%d" % s.getsockname()[1]
    end = time.time() + limit
    i = 0
    try:
        while time.time() < end and proc.poll() is None:
            i += 1
            text = ("NOTIFY sip:probe@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP %s;branch=z9hG4bK-probe-%d\r\n"
                    "From: <sip:probe@%s>;tag=p\r\nTo: <sip:probe@127.0.0.1>\r\nCall-ID: probe-%d\r\n"
                    "CSeq: 1 NOTIFY\r\nEvent: keep-alive\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n"
                    % (via, i, via, i))
            s.sendto(text.encode(), ("127.0.0.1", port))
            try:
                if s.recv(4000).startswith(b"SIP/2.0 "):
                    return True
            except socket.timeout:
                pass
        return False
    finally:
        s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--addresses", type=int, default=5000)
    parser.add_argument("--rate", type=float, default=2500)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--after", type=float, default=120)
    args = parser.parse_args()
    run_dir = tempfile.mkdtemp(prefix="pbx-flood-")
    proc = None
    try:
        port = free_udp_port()
        subprocess.run([os.path.join(args.build, "bench", "register_setup"), run_dir, str(port), "example.com"],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(run_dir, "output.txt"), "w") as out:
            proc = subprocess.Popen([os.path.abspath(os.path.join(args.build, "pbx")), "--no-daemon", "--dir", "."],
                                    cwd=run_dir, stdout=out, stderr=subprocess.STDOUT)
        if not wait_for_sip(port, proc):
            print("the program did not answer on 127.0.0.1:%d" % port)
            return 1
        time.sleep(2)
        start = resident_mb(proc.pid)
        peak = [start]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], resident_mb(proc.pid))
                time.sleep(0.25)

        sampler = threading.Thread(target=sample)
        sampler.start()
        flood = subprocess.run(["/usr/bin/python3", FLOOD, str(port), "--addresses", str(args.addresses),
                                "--rate", str(args.rate), "--seconds", str(args.seconds), "--quiet-seconds", "2"],
                               capture_output=True, text=True)
        ended = time.time()
        while time.time() < ended + args.after:
            time.sleep(1)
        done.set()
        sampler.join()
        after = resident_mb(proc.pid)
        print("flood: %s" % flood.stdout.strip())
        print("resident set: %.1f MB before, %.1f MB at the peak, %.1f MB %.0f s after the flood"
              % (start, peak[0], after, args.after))
        ok = peak[0] < 300 and after - start < 50
        print("within bounds (peak < 300 MB, back within 50 MB): %s" % ("yes" if ok else "NO"))
        return 0 if ok else 1
    finally:
        if proc and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        shutil.rmtree(run_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
