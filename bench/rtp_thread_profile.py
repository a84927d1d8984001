#!/usr/bin/python3
"""Where the RTP relay's CPU goes, per thread: the program (and rtpengine
beside it, unless --no-rtpengine) with the streams of
bench/rtp_relay_compare.py in pass-through, and for each stream count and
each server the run time, the voluntary and involuntary switches of every
thread while the packets flow (from /proc/PID/task/*/schedstat and
status), per 1000 packets relayed; then one step more under strace -c -f
for the system calls per packet (strace slows the server: no CPU figure is
taken from that step). Before any call, the idle server's wakes per second
and CPU per second by thread.

Usage: bench/rtp_thread_profile.py BUILD_DIR [--counts 10,400] [--secs S]
[--rounds N] [--idle-secs S] [--no-strace] [--no-rtpengine]
"""
import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from rtp_relay_compare import cpu_clock, load_text, send_streams, sides_started, warm_up  # noqa: E402
from syscall_count import syscall_counter, tree_pids  # noqa: E402


def threads(root):
    """{(pid, tid): [name, run ns, voluntary, involuntary]} of every thread
    of the tree now."""
    out = {}
    for pid in tree_pids(root):
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tasks:
            base = "/proc/%d/task/%s/" % (pid, tid)
            try:
                with open(base + "schedstat") as f:
                    run_ns = int(f.read().split()[0])
                name, vol, invol = "?", 0, 0
                with open(base + "status") as f:
                    for line in f:
                        if line.startswith("Name:"):
                            name = line.split(None, 1)[1].strip()
                        elif line.startswith("voluntary_ctxt_switches:"):
                            vol = int(line.split()[1])
                        elif line.startswith("nonvoluntary_ctxt_switches:"):
                            invol = int(line.split()[1])
            except (OSError, IndexError, ValueError):
                continue
            out[(pid, int(tid))] = [name, run_ns, vol, invol]
    return out


def thread_table(before, after, units, unit_label):
    """Lines: per thread name, run us, voluntary and involuntary switches per
    unit, the busiest first."""
    by_name = {}
    for key, (name, run, vol, invol) in after.items():
        b = before.get(key, [name, 0, 0, 0])
        acc = by_name.setdefault(name, [0, 0, 0])
        acc[0] += run - b[1]
        acc[1] += vol - b[2]
        acc[2] += invol - b[3]
    rows = sorted(by_name.items(), key=lambda kv: -kv[1][0])
    lines = []
    for name, (run, vol, invol) in rows:
        if run == 0 and vol == 0 and invol == 0:
            continue
        lines.append("    %-16s %10.2f us  %8.3f vol  %8.3f invol  per %s" % (
            name, run / 1000.0 / units, vol / units, invol / units, unit_label))
    return lines


def profile(side, n, args):
    streams = side.set_up(n, False)
    if streams is None:
        return
    try:
        if not warm_up(streams):
            print("%s: %d streams: not every callee socket got media" % (side.label, n))
            return
        clock = cpu_clock(side.pid)
        for r in range(args.rounds):
            load = load_text()
            t0 = threads(side.pid)
            sent, recv, cpu, seconds = send_streams(clock, streams, args.secs)
            t1 = threads(side.pid)
            print("%s %d streams round %d: relayed %d in %.1f s, CPU %.4f s per 1000 packets; %s" % (
                side.label, n, r + 1, recv, seconds, 1000 * cpu / max(recv, 1), load))
            for line in thread_table(t0, t1, max(recv, 1) / 1000.0, "1000 packets"):
                print(line)
        if args.perf and shutil.which("perf"):
            tids = [tid for (pid, tid), v in threads(side.pid).items() if v[0] in ("pbx-rtp", "poller")]
            out = tempfile.mktemp(prefix="perf-rtp-")
            rec = subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "20000", "-o", out,
                                    "-t", ",".join(str(t) for t in tids)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
            sent, recv, cpu, seconds = send_streams(clock, streams, args.secs)
            rec.send_signal(signal.SIGINT)
            rec.wait()
            report = subprocess.run(["perf", "report", "-i", out, "--no-children", "--sort", "sym", "--stdio",
                                     "--percent-limit", "0.7"], capture_output=True, text=True).stdout
            print("%s %d streams: perf of %s, %d packets:" % (side.label, n, tids, recv))
            for line in report.splitlines():
                if line.strip() and not line.startswith("#"):
                    print("    " + line.strip())
            os.unlink(out)
        if not args.no_strace and shutil.which("strace"):
            counter = syscall_counter(side.pid, every_call=True)
            # strace names the first thread it attached to; the rest follow.
            time.sleep(0.5)
            sent, recv, cpu, seconds = send_streams(clock, streams, args.secs)
            counts = counter.stop()
            if counts:
                total = sum(counts.values())
                print("%s %d streams under strace: %d packets, %.2f system calls per packet:" % (
                    side.label, n, recv, total / max(recv, 1)))
                for name, count in sorted(counts.items(), key=lambda kv: -kv[1]):
                    if count / max(recv, 1) >= 0.005:
                        print("    %-20s %8.3f per packet" % (name, count / max(recv, 1)))
    finally:
        side.tear_down()


def idle(label, pid, secs):
    t0 = threads(pid)
    time.sleep(secs)
    t1 = threads(pid)
    print("%s idle for %.0f s (%s):" % (label, secs, load_text()))
    for line in thread_table(t0, t1, secs, "second"):
        print(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--counts", default="10,400")
    parser.add_argument("--secs", type=float, default=6.0)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--idle-secs", type=float, default=10.0)
    parser.add_argument("--no-strace", action="store_true")
    parser.add_argument("--no-rtpengine", action="store_true")
    parser.add_argument("--perf", action="store_true", help="a step more under perf record (cpu-clock)")
    args = parser.parse_args()
    counts = [int(x) for x in args.counts.split(",") if x]
    with contextlib.ExitStack() as stack:
        own, peer, proc = sides_started(stack, args.build, "pbx-rtpprof-", not args.no_rtpengine)
        if args.idle_secs > 0:
            # The registration's follow-ups settle first.
            time.sleep(2.0)
            idle("ours", proc.pid, args.idle_secs)
            if peer:
                idle("rtpengine", peer.pid, args.idle_secs)
        for n in counts:
            for side in [own] + ([peer] if peer else []):
                profile(side, n, args)


if __name__ == "__main__":
    main()
