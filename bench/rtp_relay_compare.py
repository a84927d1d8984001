#!/usr/bin/python3
"""RTP relay: this system's receive path and relay beside rtpengine.

Runs rtpengine (userspace relay, bench/rtpengine/rtpengine.conf) with
bench/rtpengine/rtp_relay_bench.py for 1, 100 and 1000 streams of 20 ms PCMU,
then the media benchmark relay_ports (pass-through and PCMU to G.722 with 1,
100 and 1000 busy ports), and prints CPU seconds per 1000 relayed packets of
both and the ratio ours / rtpengine's (below 1: we use less CPU).

Usage: bench/rtp_relay_compare.py BUILD_DIR. Loopback only. Without rtpengine
installed only our figures are printed.
"""
import csv
import io
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COUNTS = (1, 100, 1000)


def ours(build):
    with tempfile.NamedTemporaryFile(suffix=".csv") as f:
        subprocess.run([os.path.join(build, "bench", "media_bench"), "--benchmark_filter=relay_ports",
                        "--benchmark_min_time=0.3", "--benchmark_out=" + f.name, "--benchmark_out_format=csv"],
                       check=True, capture_output=True, text=True)
        out = open(f.name).read()
    start = out.index("name,")
    figures = {}
    for row in csv.DictReader(io.StringIO(out[start:])):
        m = re.match(r"relay_ports/transcode:(\d)/ports:(\d+)", row["name"])
        if m and row.get("cpu_s_per_1000"):
            figures[(int(m.group(1)), int(m.group(2)))] = (float(row["cpu_s_per_1000"]),
                                                            float(row["pkt_per_cpu_s"]))
    return figures


def wait_for_ng(port, limit=30.0):
    end = time.time() + limit
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    while time.time() < end:
        try:
            s.sendto(b"x1 d7:command4:pinge", ("127.0.0.1", port))
            if b"pong" in s.recv(1000):
                return True
        except OSError:
            pass
    return False


def rtpengine():
    if not shutil.which("rtpengine"):
        print("rtpengine not installed: no reference figures")
        return {}
    run = tempfile.mkdtemp(prefix="rtpe-")
    proc = subprocess.Popen(["rtpengine", "--config-file=" + os.path.join(HERE, "rtpengine", "rtpengine.conf"),
                             "--config-section=bench", "--pidfile=" + os.path.join(run, "rtpe.pid")],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = {}
    try:
        if not wait_for_ng(22222):
            print("rtpengine did not answer on 127.0.0.1:22222")
            return {}
        for n in COUNTS:
            out = subprocess.run([sys.executable, os.path.join(HERE, "rtpengine", "rtp_relay_bench.py"),
                                  "--pid", str(proc.pid), "--streams", str(n), "--secs", "4",
                                  "--ng-calls", "20", "--ng-secs", "1"],
                                 check=True, capture_output=True, text=True).stdout
            m = re.search(r"loss ([\d.]+)%\), (\d+) pkt/s; rtpengine CPU [\d.]+ s = ([\d.]+) CPU-s per 1000", out)
            if m:
                figures[n] = (float(m.group(3)), float(m.group(2)), float(m.group(1)))
            print(out.strip())
    finally:
        proc.terminate()
        proc.wait(timeout=30)
        shutil.rmtree(run, ignore_errors=True)
    return figures


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    peer = rtpengine()
    own = ours(build)
    print("RTP relay, CPU-s per 1000 relayed packets (ratio = ours / rtpengine)")
    print("%6s %12s %14s %7s %14s %7s" % ("ports", "rtpengine", "pass-through", "ratio", "PCMU->G.722", "ratio"))
    for n in COUNTS:
        ref = peer.get(n, (0.0, 0.0, 0.0))[0]
        pt = own.get((0, n), (0.0, 0.0))[0]
        tc = own.get((1, n), (0.0, 0.0))[0]
        ratio = lambda x: ("%7.2f" % (x / ref)) if ref > 0 else "    n/a"
        print("%6d %12.4f %14.4f %s %14.4f %s" % (n, ref, pt, ratio(pt), tc, ratio(tc)))
    print("relayed packets per CPU-second (ours): " +
          ", ".join("%d ports %.0f / %.0f" % (n, own.get((0, n), (0, 0))[1], own.get((1, n), (0, 0))[1])
                    for n in COUNTS) + " (pass-through / transcoding)")


if __name__ == "__main__":
    main()
