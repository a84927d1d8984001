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
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from attack_load import flood_arguments  # noqa: E402
from sip_bench import free_udp_port, prepare, start_program, stop, wait_for_sip  # noqa: E402
FLOOD = os.path.join(HERE, "..", "tests", "data", "sip", "refusal_flood.py")


def resident_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def main():
    parser = flood_arguments(float)
    parser.add_argument("--after", type=float, default=120)
    args = parser.parse_args()
    run_dir = tempfile.mkdtemp(prefix="pbx-flood-")
    proc = None
    try:
        port = free_udp_port()
        prepare(args.build, "register_setup", run_dir, port, "example.com")
        proc = start_program(args.build, run_dir)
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
        if proc:
            stop(proc)
        shutil.rmtree(run_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
